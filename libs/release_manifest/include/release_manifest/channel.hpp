#pragma once
// The channel record (`channel.json`: a signed ChannelPointer inside an Envelope) and the detached
// signature file (`manifest.sig`).

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "release_manifest/canonical.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/error.hpp"
#include "release_manifest/version.hpp"

namespace release_manifest::trust {
class TrustedKeys;
}

namespace release_manifest::channel {

// A detached signature: scheme name, key id of the signing key (hex) and the signature (hex). The texts
// are taken as they are; trust::verify_signature judges them.
struct SignatureFile {
  std::string algorithm;
  std::string key_id;
  std::string signature;

  // Reads `manifest.sig` in one pass: one JSON object with exactly the string members `algorithm`,
  // `key_id` and `signature` in any order and layout. Every error carries a position (line and column
  // from 1): the reader's syntax errors, "invalid type: {found}, expected struct SignatureFile",
  // "duplicate field `{}`" and "unknown field `{}`, expected one of ..." (just after the member's `:`,
  // before its value is read), "invalid type: {found}, expected a string", "missing field `{}`" (after the
  // closing brace) and "trailing characters".
  [[nodiscard]] static std::expected<SignatureFile, JsonError> from_json_bytes(std::span<const std::uint8_t> bytes);
  // The same record inside a channel record; unknown members are refused, errors have no position.
  [[nodiscard]] static std::expected<SignatureFile, JsonError> from_json_value(JsonValue value);
  friend bool operator==(const SignatureFile&, const SignatureFile&) = default;
};

// The channel record as published: the signed statement, kept as the JSON value that was read (the
// signature covers its canonical bytes), and its signature.
struct Envelope {
  JsonValue signed_value;  // member `signed`
  SignatureFile signature;

  // Members `signed` (any value) and `signature`; any other member is refused.
  [[nodiscard]] static std::expected<Envelope, JsonError> from_json_value(JsonValue value);
};

// The signed statement of which release a channel serves.
struct ChannelPointer {
  std::uint32_t format = 0;
  std::string channel;
  Version version;
  Sha256 manifest_sha256{};
  std::uint64_t sequence = 0;
  std::string published;
  std::string expires;

  // All members required; unknown members are skipped.
  [[nodiscard]] static std::expected<ChannelPointer, JsonError> from_json_value(JsonValue value);
  friend bool operator==(const ChannelPointer&, const ChannelPointer&) = default;
};

inline constexpr std::uint32_t kChannelRecordFormat = 1;
inline constexpr std::size_t kMaxChannelRecordBytes = 4096;

// The channel-record rules: format 1, a valid channel name (InvalidManifest), sequence > 0, timestamps
// `published` and `expires`, and `expires` later than `published`. First failure wins.
[[nodiscard]] std::expected<void, ReleaseError> validate_channel_pointer(const ChannelPointer& pointer);

// Checks the bytes of `channel.json` in this order: size (at most 4096), JSON, the unsigned form of an
// older release tool, canonical form, Envelope shape, algorithm, signature under `keys` with the
// channel context over the canonical `signed` bytes, ChannelPointer shape, channel-record rules.
[[nodiscard]] std::expected<ChannelPointer, ReleaseError> load_channel_record(std::span<const std::uint8_t> bytes,
                                                                              const trust::TrustedKeys& keys);

}  // namespace release_manifest::channel
