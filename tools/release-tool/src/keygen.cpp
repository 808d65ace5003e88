/*
 * Prints the public key and key id of a hex signing seed, or an error on standard error with exit
 * code 1.
 */
#include <cstdio>

#include "commands.hpp"
#include "signing.hpp"

namespace release_tool {

int keygen(const std::string& seed_hex) {
  auto key = SigningKey::from_seed_hex(seed_hex);
  if (!key) {
    std::fprintf(stderr, "error: %s\n", key.error().c_str());
    return 1;
  }
  std::printf("public %s\nkey_id %s\n", key->public_key_hex().c_str(), key->key_id_hex().c_str());
  return 0;
}

}  // namespace release_tool
