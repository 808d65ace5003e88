#pragma once
// Ed25519 signing with a seed given as hex (libsodium), in the form the release documents use.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace release_tool {

class SigningKey {
 public:
  // 64 hexadecimal digits of a 32-byte seed; otherwise an error text.
  [[nodiscard]] static std::expected<SigningKey, std::string> from_seed_hex(std::string_view seed_hex);

  [[nodiscard]] std::string public_key_hex() const;
  // First 8 bytes of the SHA-256 of the public key, 16 lowercase hex digits.
  [[nodiscard]] std::string key_id_hex() const;
  // The detached signature over `context` + `payload`, 128 lowercase hex digits.
  [[nodiscard]] std::string sign_hex(std::string_view context, std::string_view payload) const;

 private:
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key_{};
};

}  // namespace release_tool
