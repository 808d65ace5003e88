#pragma once
// The build's trusted release keys, detached Ed25519 signatures over them, and the manifest loader.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "release_manifest/channel.hpp"
#include "release_manifest/error.hpp"
#include "release_manifest/manifest.hpp"

namespace release_manifest::trust {

// The signed message is a context line followed directly by the payload; the two lines keep a manifest
// signature from passing as a channel-record signature and the other way round. Shared with the
// release tool.
inline constexpr std::string_view kManifestSignatureContext = "tesmir-manifest-signature-v1\n";
inline constexpr std::string_view kChannelSignatureContext = "tesmir-channel-signature-v1\n";
static_assert(kManifestSignatureContext.size() == 29);
static_assert(kChannelSignatureContext.size() == 28);

inline constexpr std::size_t kMaxManifestBytes = 4194304;
inline constexpr std::size_t kMaxSignatureFileBytes = 1024;

using KeyId = std::array<std::uint8_t, 8>;

// An Ed25519 public key that decodes to a curve point of more than small order.
class PublicKey {
 public:
  [[nodiscard]] const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }
  // First 8 bytes of the SHA-256 of the encoding.
  [[nodiscard]] const KeyId& id() const { return id_; }
  // The id as 16 lowercase hexadecimal digits.
  [[nodiscard]] std::string id_hex() const;
  friend bool operator==(const PublicKey& a, const PublicKey& b) { return a.bytes_ == b.bytes_; }

 private:
  friend std::expected<PublicKey, ReleaseError> public_key_from_bytes(std::span<const std::uint8_t, 32> bytes);
  std::array<std::uint8_t, 32> bytes_{};
  KeyId id_{};
};

// The ordered list of distinct keys the build trusts (in the order of the key text). May be empty.
class TrustedKeys {
 public:
  TrustedKeys() = default;
  explicit TrustedKeys(std::vector<PublicKey> keys);

  [[nodiscard]] std::span<const PublicKey> keys() const { return keys_; }
  [[nodiscard]] bool empty() const { return keys_.empty(); }
  [[nodiscard]] std::size_t size() const { return keys_.size(); }
  // Appends `key` unless a key with the same encoding is present; returns whether it was added.
  bool add(const PublicKey& key);
  // The first key whose id is `id`, or nullptr.
  [[nodiscard]] const PublicKey* find(const KeyId& id) const;

 private:
  std::vector<PublicKey> keys_;
};

// The key text: lines (LF, optionally CR LF), `#` starting a comment to the end of the line, keys
// separated by Unicode white space or commas. Repeated keys are kept once; the first bad token fails the
// whole text with its InvalidPublicKey error. An empty text gives an empty list.
[[nodiscard]] std::expected<TrustedKeys, ReleaseError> parse_trusted_keys(std::string_view text);

// One key token: trimmed of white space, then 64 hexadecimal digits (either case) of a usable key.
// Errors: InvalidPublicKey "{token}: Odd number of digits" / "Invalid string length" /
// "Invalid character '{c}' at position {n}", or the errors of public_key_from_bytes.
[[nodiscard]] std::expected<PublicKey, ReleaseError> parse_public_key(std::string_view token);

// Decodes a compressed Edwards point. InvalidPublicKey "signature error: Cannot decompress Edwards point"
// for a non-canonical y, a y without a curve point, or x = 0 with the sign bit set; "weak (small-order)
// key" for a point of order dividing 8. Points with a small-order component (mixed order) are accepted.
[[nodiscard]] std::expected<PublicKey, ReleaseError> public_key_from_bytes(std::span<const std::uint8_t, 32> bytes);

// Reads `manifest.sig`: TooLarge above 1024 bytes, InvalidSignatureFile with the reader's text and
// position, or "unsupported algorithm {quoted}" unless the algorithm is exactly "ed25519".
[[nodiscard]] std::expected<channel::SignatureFile, ReleaseError> parse_signature_file(
    std::span<const std::uint8_t> bytes);

// Checks `signature` over `context` + `payload` with the first trusted key whose id is the signature's
// key id (strict Ed25519: canonical S, R and key of more than small order). Errors, in the order they
// are found: InvalidSignatureFile "key_id: ...", UntrustedKey, InvalidSignatureFile "signature: ...",
// SignatureMismatch.
[[nodiscard]] std::expected<void, ReleaseError> verify_signature(const channel::SignatureFile& signature,
                                                                 std::string_view context,
                                                                 std::span<const std::uint8_t> payload,
                                                                 const TrustedKeys& keys);

// Checks `manifest.json` with its `manifest.sig` in this order: size (at most 4 MiB), signature file,
// signature over the bytes as received, JSON, canonical form, Manifest shape, manifest rules.
[[nodiscard]] std::expected<manifest::Manifest, ReleaseError> load_manifest(
    std::span<const std::uint8_t> manifest_bytes, std::span<const std::uint8_t> signature_bytes,
    const TrustedKeys& keys);

}  // namespace release_manifest::trust
