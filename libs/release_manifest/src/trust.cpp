// Trusted keys, signature files and the signature check.
#include "release_manifest/trust.hpp"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/try.hpp"
#include "edwards_point.hpp"
#include "hex_text.hpp"
#include "release_manifest/digest.hpp"
#include "text_util/unicode.hpp"
#include "text_util/utf8.hpp"

namespace release_manifest::trust {
namespace {

bool sodium_ready() {
  static std::once_flag once;
  static bool ready = false;
  // call_once runs sodium_init exactly once, even when load_manifest's checker thread and another
  // caller arrive together. If initialization fails, every later verify reports a signature
  // mismatch.
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

// `text` without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text) {
  // This steps by scalar so that multi-byte spaces such as U+3000 are skipped as a whole. If the
  // text is all white space, begin reaches the end and the result is empty.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!text_util::is_white_space(text_util::next_scalar(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const bool space = text_util::is_white_space(text_util::next_scalar(text, pos));
    // end stays one byte past the last scalar that is not white space. For example, " ab" followed
    // by U+3000 gives "ab".
    if (!space) end = pos;
  }
  return text.substr(begin, end - begin);
}

// Calls `emit` with every token of one line (separated by white space and commas, empty tokens skipped);
// stops at the first error.
template <typename Emit>
std::expected<void, ReleaseError> for_each_token(std::string_view line, Emit&& emit) {
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t here = pos;
    const char32_t c = text_util::next_scalar(line, pos);
    // A comma and any Unicode white space both end a token. Invalid bytes decode to U+FFFD, which
    // is not a separator, so they stay inside the token.
    if (c == U',' || text_util::is_white_space(c)) {
      // A run of separators yields nothing. For example, "aa, bb" gives the tokens "aa" and "bb".
      if (here > start) {
        TSM_TRY(emit(line.substr(start, here - start)));
      }
      start = pos;
    }
  }
  if (line.size() > start) {
    return emit(line.substr(start));
  }
  return {};
}

}  // namespace

std::string PublicKey::id_hex() const { return digest::hex_lower(id_); }

TrustedKeys::TrustedKeys(std::vector<PublicKey> keys) {
  for (const PublicKey& key : keys) add(key);
}

bool TrustedKeys::add(const PublicKey& key) {
  // A key equal to one already held is not added again, and false is returned.
  if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return false;
  keys_.push_back(key);
  return true;
}

const PublicKey* TrustedKeys::find(const KeyId& id) const {
  // This is a linear scan in insertion order; the first key whose id matches is returned.
  for (const PublicKey& key : keys_) {
    if (key.id() == id) return &key;
  }
  return nullptr;
}

std::expected<PublicKey, ReleaseError> public_key_from_bytes(std::span<const std::uint8_t, 32> bytes) {
  // Bytes that are not a curve point, or that are a small-order point, are refused before any key
  // is built.
  switch (edwards::check_public_point(bytes)) {
    case edwards::PointCheck::NotAPoint:
      return std::unexpected(ReleaseError::invalid_public_key("signature error: Cannot decompress Edwards point"));
    case edwards::PointCheck::SmallOrder:
      return std::unexpected(ReleaseError::invalid_public_key("weak (small-order) key"));
    case edwards::PointCheck::Ok: break;
  }
  PublicKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  const Sha256 digest = digest::sha256_bytes(std::span<const std::uint8_t>(key.bytes_));
  // The id is the first id_.size() bytes of the SHA-256 of the 32 key bytes.
  std::copy_n(digest.begin(), key.id_.size(), key.id_.begin());
  return key;
}

std::expected<PublicKey, ReleaseError> parse_public_key(std::string_view token) {
  const std::string_view trimmed = trim_white_space(token);
  std::array<std::uint8_t, 32> bytes{};
  // The token must decode to exactly what hex_text::decode accepts for 32 bytes. Its error message
  // is prefixed with the trimmed token.
  if (auto decoded = hex_text::decode(trimmed, bytes); !decoded) {
    return std::unexpected(ReleaseError::invalid_public_key(std::string(trimmed) + ": " + decoded.error()));
  }
  return public_key_from_bytes(bytes);
}

std::expected<TrustedKeys, ReleaseError> parse_trusted_keys(std::string_view text) {
  TrustedKeys keys;
  const auto add_token = [&](std::string_view token) -> std::expected<void, ReleaseError> {
    TSM_TRY_ASSIGN(auto key, parse_public_key(token));
    keys.add(key);
    return {};
  };
  std::size_t start = 0;
  // An empty text gives an empty key set with no error, and a repeated key is added once. The
  // first bad token stops the parse with its error.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    // A trailing '\r' is removed only on lines ended by '\n'. On a final line it is dropped anyway
    // as white space.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Everything from '#' to the end of the line is ignored. For example, "<hex> # main key" gives
    // the single token "<hex>".
    line = line.substr(0, line.find('#'));
    TSM_TRY(for_each_token(line, add_token));
    start = next;
  }
  return keys;
}

std::expected<channel::SignatureFile, ReleaseError> parse_signature_file(std::span<const std::uint8_t> bytes) {
  // The size limit is checked before any JSON is read.
  if (bytes.size() > kMaxSignatureFileBytes) {
    return std::unexpected(ReleaseError::too_large("manifest.sig", bytes.size(), kMaxSignatureFileBytes));
  }
  auto file = channel::SignatureFile::from_json_bytes(bytes);
  if (!file) {
    return std::unexpected(ReleaseError::invalid_signature_file(file.error().text()));
  }
  // The algorithm must be exactly "ed25519"; any other text, including other letter case, is
  // refused.
  if (file->algorithm != "ed25519") {
    return std::unexpected(
        ReleaseError::invalid_signature_file("unsupported algorithm " + quote_text(file->algorithm)));
  }
  return std::move(*file);
}

std::expected<void, ReleaseError> verify_signature(const channel::SignatureFile& signature, std::string_view context,
                                                   std::span<const std::uint8_t> payload, const TrustedKeys& keys) {
  KeyId id{};
  if (auto decoded = hex_text::decode(signature.key_id, id); !decoded) {
    return std::unexpected(ReleaseError::invalid_signature_file("key_id: " + decoded.error()));
  }
  // The key is looked up before the signature hex is decoded, so an unknown key is reported as
  // untrusted even when the signature text is malformed.
  const PublicKey* key = keys.find(id);
  if (key == nullptr) {
    return std::unexpected(ReleaseError::untrusted_key(digest::hex_lower(id)));
  }
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  if (auto decoded = hex_text::decode(signature.signature, sig); !decoded) {
    return std::unexpected(ReleaseError::invalid_signature_file("signature: " + decoded.error()));
  }
  std::vector<std::uint8_t> message;
  // The signed message is the context bytes followed by the payload. A signature made over the
  // same payload with another context therefore does not verify.
  message.reserve(context.size() + payload.size());
  message.insert(message.end(), context.begin(), context.end());
  message.insert(message.end(), payload.begin(), payload.end());
  // A failed libsodium initialization is reported the same way as a wrong signature.
  if (!sodium_ready() ||
      crypto_sign_verify_detached(sig.data(), message.data(), message.size(), key->bytes().data()) != 0) {
    return std::unexpected(ReleaseError::signature_mismatch());
  }
  return {};
}

namespace {

// The manifest the bytes hold: JSON, canonical form, Manifest shape, manifest rules.
std::expected<manifest::Manifest, ReleaseError> read_manifest(std::span<const std::uint8_t> manifest_bytes) {
  // The steps run in a fixed order: canonical JSON check, then the Manifest shape, then
  // manifest::validate_manifest. Each step sees only input that passed the step before it.
  TSM_TRY_ASSIGN(auto value, canonical::check_canonical(manifest_bytes));
  auto manifest = manifest::Manifest::from_json_value(std::move(value));
  if (!manifest) return std::unexpected(ReleaseError::json_error(std::move(manifest.error())));
  TSM_TRY(manifest::validate_manifest(*manifest));
  return std::move(*manifest);
}

}  // namespace

std::expected<manifest::Manifest, ReleaseError> load_manifest(std::span<const std::uint8_t> manifest_bytes,
                                                              std::span<const std::uint8_t> signature_bytes,
                                                              const TrustedKeys& keys) {
  // This check comes first, so an oversized manifest is reported even when the signature file is
  // bad.
  if (manifest_bytes.size() > kMaxManifestBytes) {
    return std::unexpected(ReleaseError::too_large("manifest.json", manifest_bytes.size(), kMaxManifestBytes));
  }
  // A malformed signature file is reported before the manifest bytes are read.
  TSM_TRY_ASSIGN(auto signature, parse_signature_file(signature_bytes));
  // The signature is checked on a thread of its own while the bytes are read; its verdict is the
  // first one given, whatever the reading found.
  std::optional<std::expected<void, ReleaseError>> verdict;
  const auto check = [&] { verdict = verify_signature(signature, kManifestSignatureContext, manifest_bytes, keys); };
  std::thread checker;
  // If a thread cannot be started, the check runs inline, so verdict is set in both cases.
  try {
    checker = std::thread(check);
  } catch (const std::system_error&) {
    check();
  }
  // This reads the same bytes as the checker at the same time. Both only read manifest_bytes,
  // signature and keys.
  auto manifest = read_manifest(manifest_bytes);
  // The join must come before verdict is read. Without it, *verdict could be read while the other
  // thread writes it.
  if (checker.joinable()) checker.join();
  // A signature failure is returned ahead of any reading error. With a valid signature, the
  // manifest result is returned as it is, error or not.
  if (!*verdict) return std::unexpected(std::move(verdict->error()));
  return manifest;
}

}  // namespace release_manifest::trust
