#pragma once
// Signed release records for fuzz targets: a test release key made from a fixed seed, signatures made
// with it, and generators that build manifests and channel records from fuzz choices. The generators
// give mostly well-formed records with one fault here and there (a value at the edge of a rule, a
// value of the wrong type, a missing or unknown member), so that the readers' and rules' deeper checks
// are reached, not only the first ones.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_support/fuzz_input.hpp"
#include "release_manifest/canonical.hpp"
#include "release_manifest/trust.hpp"

namespace tsm::fuzzing {

// The trusted-key list holding the test key alone.
[[nodiscard]] const release_manifest::trust::TrustedKeys& test_keys();
// The test key's id (16 hexadecimal digits).
[[nodiscard]] const std::string& test_key_id();

// The signature record (algorithm, key_id, signature) of `context` + `payload` under the test key.
[[nodiscard]] release_manifest::JsonValue signature_value(std::string_view context, std::string_view payload);
// The same record as the bytes of a `manifest.sig` file.
[[nodiscard]] std::string manifest_signature_file(std::string_view manifest_bytes);

// The canonical bytes of `value`; a value the writer refuses (a float) gives "null".
[[nodiscard]] std::string canonical_bytes(const release_manifest::JsonValue& value);

// A manifest built from choices, as a JSON value.
[[nodiscard]] release_manifest::JsonValue make_manifest(FuzzInput& in);
// The `signed` statement of a channel record built from choices, as a JSON value.
[[nodiscard]] release_manifest::JsonValue make_channel_pointer(FuzzInput& in);
// A whole channel record around `signed_bytes` (taken as they are), signed with the test key over the
// channel context and those bytes; a few choices spoil the signature or the envelope.
[[nodiscard]] std::string make_channel_record(FuzzInput& in, std::string_view signed_bytes);

// Choices biased towards the edges of the record rules, shared with other generators.
[[nodiscard]] std::string make_timestamp(FuzzInput& in);
[[nodiscard]] std::string make_channel_name(FuzzInput& in);
[[nodiscard]] std::string make_version(FuzzInput& in);
[[nodiscard]] std::string make_sha256_hex(FuzzInput& in);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tsm::fuzzing
