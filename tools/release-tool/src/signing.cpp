/*
 * Derives an Ed25519 key pair from a hex seed with libsodium and gives the hex texts the release
 * documents need: the public key, a short key id and detached signatures over a context-prefixed
 * payload. from_seed_hex fills both key arrays, and the other methods only read them.
 */
#include "signing.hpp"

#include <string>

#include "release_manifest/digest.hpp"

namespace release_tool {

std::expected<SigningKey, std::string> SigningKey::from_seed_hex(std::string_view seed_hex) {
  // A seed has the shape of a digest: 64 hex digits. Upper case is accepted as well.
  std::string lower(seed_hex);
  // Only A–F are lowered; any other character is left for parse_sha256_hex to refuse.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  auto seed = release_manifest::digest::parse_sha256_hex(lower);
  if (!seed) {
    return std::unexpected("--seed-hex must be 64 hexadecimal digits");
  }
  // libsodium must be initialised before key derivation; a negative result means it could not be.
  if (sodium_init() < 0) {
    return std::unexpected("libsodium could not be initialised");
  }
  SigningKey key;
  crypto_sign_seed_keypair(key.public_key_.data(), key.secret_key_.data(), seed->data());
  // Wipes the parsed seed once the key pair has been derived from it.
  sodium_memzero(seed->data(), seed->size());
  return key;
}

std::string SigningKey::public_key_hex() const { return release_manifest::digest::hex_lower(public_key_); }

std::string SigningKey::key_id_hex() const {
  const auto digest = release_manifest::digest::sha256_bytes(std::span<const std::uint8_t>(public_key_));
  return release_manifest::digest::hex_lower(std::span(digest).first(8));
}

std::string SigningKey::sign_hex(std::string_view context, std::string_view payload) const {
  // The context is put before the payload, so the same payload signed for a manifest and for a
  // channel record gives different signatures.
  std::string message(context);
  message.append(payload);
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  // The signature length is fixed at crypto_sign_BYTES, so no length output is requested.
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_key_.data());
  return release_manifest::digest::hex_lower(signature);
}

}  // namespace release_tool
