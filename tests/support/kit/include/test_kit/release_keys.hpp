#pragma once
// The release records' stand-ins of the tests: the development release key as the trusted keys, and
// digests made of one repeated byte.

#include <cstdint>

#include "release_manifest/digest.hpp"
#include "release_manifest/trust.hpp"

namespace tsm::testing {

// The trusted keys holding the development release key alone (tests/fixtures/dev-release-key.txt, the
// key that signs the tests' releases). Aborts the test program when the build's key text is not a key.
[[nodiscard]] release_manifest::trust::TrustedKeys dev_keys();

// A digest whose 32 bytes are all `byte`.
[[nodiscard]] release_manifest::Sha256 digest_of(std::uint8_t byte);

}  // namespace tsm::testing
