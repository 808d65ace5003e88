/*
 * Builds Ed25519 key pairs and detached signatures directly with libsodium, so the trust tests
 * check the release-record code against a signer that does not share its code. key_pair derives a
 * pair from a hex seed, and dev_key and other_key each cache one pair in a function-local static.
 * key_id_hex, sign_hex and signature_json build the parts of a signature-file document, and
 * manifest_sig combines them with the manifest signing context. bytes and hex convert between text
 * and byte views.
 */
#pragma once
// Helpers of the release-record tests: the development signing key and signing with libsodium directly
// (independent of the release tool), and byte views of string literals.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "release_manifest/trust.hpp"
#include "test_kit/release_keys.hpp"

namespace release_test {

// The trust tests expect the public key hex here to carry the same key id as the pair dev_key
// derives from the seed.
inline constexpr std::string_view kDevSeedHex = "70eb5a2cae4aa3b39726839ee4908da5560fc87ff6fb47f30f677b2c16cc3e66";
inline constexpr std::string_view kDevPublicHex = "d0860969ab4fbf94969a4e899f8febbdabcddc384b3bb67486cf624c53ec80eb";

// A view over the same memory as text, with no copy made, so it is valid only while text is alive.
inline std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lowercase output, two digits per byte, high nibble first.
inline std::string hex(std::span<const std::uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : data) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> unhex(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    out[i] = static_cast<std::uint8_t>(digit(text[2 * i]) * 16 + digit(text[2 * i + 1]));
  }
  return out;
}

struct KeyPair {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
};

inline KeyPair key_pair(std::string_view seed_hex) {
  // sodium_init must succeed before any other libsodium call; if it fails, the test process
  // aborts.
  if (sodium_init() < 0) std::abort();
  KeyPair pair;
  const auto seed = unhex<crypto_sign_SEEDBYTES>(seed_hex);
  crypto_sign_seed_keypair(pair.public_key.data(), pair.secret_key.data(), seed.data());
  return pair;
}

inline const KeyPair& dev_key() {
  // Built once, on first use. The seed is fixed, so the pair is the same on every run.
  static const KeyPair pair = key_pair(kDevSeedHex);
  return pair;
}

// A second key that the tests' TrustedKeys do not hold unless added.
inline const KeyPair& other_key() {
  static const KeyPair pair = key_pair("0101010101010101010101010101010101010101010101010101010101010101");
  return pair;
}

// The key id is the first 8 bytes of the public key's SHA-256 digest, which gives 16 hex
// characters.
inline std::string key_id_hex(const KeyPair& pair) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), pair.public_key.data(), pair.public_key.size());
  return hex(std::span(digest).first(8));
}

// The detached signature, as hex, over `context` + `payload`.
inline std::string sign_hex(std::string_view context, std::string_view payload, const KeyPair& pair = dev_key()) {
  // The context is placed directly before the payload with no separator between them.
  const std::string message = std::string(context) + std::string(payload);
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, bytes(message).data(), message.size(), pair.secret_key.data());
  return hex(sig);
}

// A compact signature-file document.
inline std::string signature_json(std::string_view key_id, std::string_view signature,
                                  std::string_view algorithm = "ed25519") {
  // The keys are written in sorted order: algorithm, key_id, signature.
  return R"({"algorithm":")" + std::string(algorithm) + R"(","key_id":")" + std::string(key_id) + R"(","signature":")" +
         std::string(signature) + R"("})";
}

inline std::string manifest_sig(std::string_view manifest, const KeyPair& pair = dev_key()) {
  return signature_json(key_id_hex(pair), sign_hex(release_manifest::trust::kManifestSignatureContext, manifest, pair));
}

using tsm::testing::dev_keys;

}  // namespace release_test
