#include "test_kit/release_keys.hpp"

#include <cstdio>
#include <cstdlib>

#ifndef DEV_RELEASE_PUBKEY
#error "the build defines DEV_RELEASE_PUBKEY"
#endif

namespace tsm::testing {

release_manifest::trust::TrustedKeys dev_keys() {
  auto keys = release_manifest::trust::parse_trusted_keys(DEV_RELEASE_PUBKEY);
  if (!keys) {
    std::fprintf(stderr, "the development release key is not a key: %s\n", DEV_RELEASE_PUBKEY);
    std::abort();
  }
  return *keys;
}

release_manifest::Sha256 digest_of(std::uint8_t byte) {
  release_manifest::Sha256 digest{};
  digest.fill(byte);
  return digest;
}

}  // namespace tsm::testing
