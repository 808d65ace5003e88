#pragma once
// ReleaseError: the one error type of every operation on release records, with its fixed English
// texts, and the quoted text form that those texts use for values taken from outside.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "text_util/escape.hpp"
#include "text_util/utf8.hpp"

namespace release_manifest {

// A syntax or record-reading error of the JSON reader. `line` is 0 when the error carries no position
// (every error found while reading a record from a JsonValue); otherwise line and column count from 1.
struct JsonError {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  // The message alone, or the message followed by " at line {} column {}".
  [[nodiscard]] std::string text() const;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

struct ReleaseError {
  enum class Kind : std::uint8_t {
    Json,
    NotCanonical,
    NonCanonicalValue,
    TooLarge,
    InvalidPath,
    InvalidManifest,
    InvalidChannelRecord,
    InvalidVersion,
    InvalidSha256,
    InvalidPublicKey,
    InvalidSignatureFile,
    UntrustedKey,
    SignatureMismatch,
  };

  Kind kind = Kind::Json;
  JsonError json;           // Json
  std::string text;         // NonCanonicalValue, TooLarge (what), InvalidPath (path), InvalidManifest,
                            // InvalidChannelRecord, InvalidVersion, InvalidSha256, InvalidPublicKey,
                            // InvalidSignatureFile, UntrustedKey (key id)
  std::string reason;       // InvalidPath
  std::uint64_t size = 0;   // TooLarge
  std::uint64_t limit = 0;  // TooLarge

  [[nodiscard]] static ReleaseError json_error(JsonError error);
  [[nodiscard]] static ReleaseError not_canonical();
  [[nodiscard]] static ReleaseError non_canonical_value(std::string what);
  [[nodiscard]] static ReleaseError too_large(std::string what, std::uint64_t size, std::uint64_t limit);
  // `path` is clipped to 208 characters.
  [[nodiscard]] static ReleaseError invalid_path(std::string_view path, std::string reason);
  [[nodiscard]] static ReleaseError invalid_manifest(std::string text);
  [[nodiscard]] static ReleaseError invalid_channel_record(std::string text);
  // The offending text is clipped to 40 (version) or 80 (sha256) characters.
  [[nodiscard]] static ReleaseError invalid_version(std::string_view text);
  [[nodiscard]] static ReleaseError invalid_sha256(std::string_view text);
  [[nodiscard]] static ReleaseError invalid_public_key(std::string text);
  [[nodiscard]] static ReleaseError invalid_signature_file(std::string text);
  [[nodiscard]] static ReleaseError untrusted_key(std::string key_id);
  [[nodiscard]] static ReleaseError signature_mismatch();

  // The variant's fixed English message with its payload filled in; it never fails.
  [[nodiscard]] std::string message() const;
  friend bool operator==(const ReleaseError&, const ReleaseError&) = default;
};

// The first `count` Unicode scalar values of `text`; invalid UTF-8 bytes count as one character each
// and are kept as they are. A text of `count` characters or fewer comes back whole.
[[nodiscard]] inline std::string clip_text(std::string_view text, std::size_t count) {
  return text_util::clip(text, count);
}

// The quoted and the escaped forms of outside text in the messages (text_util/escape.hpp).
using text_util::escape_text;
using text_util::quote_text;

}  // namespace release_manifest
