// ReleaseError texts.
#include "release_manifest/error.hpp"

#include <charconv>
#include <utility>

namespace release_manifest {
namespace {

void append_number(std::string& out, std::uint64_t value) {
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

ReleaseError with_text(ReleaseError::Kind kind, std::string text) {
  ReleaseError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

}  // namespace

std::string JsonError::text() const {
  if (line == 0) return message;
  std::string out;
  out.reserve(message.size() + 32);
  out += message;
  out += " at line ";
  append_number(out, line);
  out += " column ";
  append_number(out, column);
  return out;
}

ReleaseError ReleaseError::json_error(JsonError error) {
  ReleaseError e;
  e.kind = Kind::Json;
  e.json = std::move(error);
  return e;
}

ReleaseError ReleaseError::not_canonical() {
  ReleaseError e;
  e.kind = Kind::NotCanonical;
  return e;
}

ReleaseError ReleaseError::non_canonical_value(std::string what) {
  return with_text(Kind::NonCanonicalValue, std::move(what));
}

ReleaseError ReleaseError::too_large(std::string what, std::uint64_t size, std::uint64_t limit) {
  ReleaseError e;
  e.kind = Kind::TooLarge;
  e.text = std::move(what);
  e.size = size;
  e.limit = limit;
  return e;
}

ReleaseError ReleaseError::invalid_path(std::string_view path, std::string reason) {
  ReleaseError e;
  e.kind = Kind::InvalidPath;
  e.text = clip_text(path, 208);
  e.reason = std::move(reason);
  return e;
}

ReleaseError ReleaseError::invalid_manifest(std::string text) {
  return with_text(Kind::InvalidManifest, std::move(text));
}

ReleaseError ReleaseError::invalid_channel_record(std::string text) {
  return with_text(Kind::InvalidChannelRecord, std::move(text));
}

ReleaseError ReleaseError::invalid_version(std::string_view text) {
  return with_text(Kind::InvalidVersion, clip_text(text, 40));
}

ReleaseError ReleaseError::invalid_sha256(std::string_view text) {
  return with_text(Kind::InvalidSha256, clip_text(text, 80));
}

ReleaseError ReleaseError::invalid_public_key(std::string text) {
  return with_text(Kind::InvalidPublicKey, std::move(text));
}

ReleaseError ReleaseError::invalid_signature_file(std::string text) {
  return with_text(Kind::InvalidSignatureFile, std::move(text));
}

ReleaseError ReleaseError::untrusted_key(std::string key_id) {
  return with_text(Kind::UntrustedKey, std::move(key_id));
}

ReleaseError ReleaseError::signature_mismatch() {
  ReleaseError e;
  e.kind = Kind::SignatureMismatch;
  return e;
}

std::string ReleaseError::message() const {
  std::string out;
  switch (kind) {
    case Kind::Json:
      out = "manifest is not valid JSON: ";
      out += json.text();
      break;
    case Kind::NotCanonical: out = "manifest is not canonical JSON (re-encoded bytes differ)"; break;
    case Kind::NonCanonicalValue:
      out = "JSON value not allowed in canonical form: ";
      out += text;
      break;
    case Kind::TooLarge:
      out = text;
      out += " is too large (";
      append_number(out, size);
      out += " bytes, max ";
      append_number(out, limit);
      out += ')';
      break;
    case Kind::InvalidPath:
      out = "invalid install path ";
      out += quote_text(text);
      out += ": ";
      out += reason;
      break;
    case Kind::InvalidManifest:
      out = "invalid manifest: ";
      out += text;
      break;
    case Kind::InvalidChannelRecord:
      out = "invalid channel record: ";
      out += text;
      break;
    case Kind::InvalidVersion:
      out = "invalid version ";
      out += quote_text(text);
      out += " (expected MAJOR.MINOR.PATCH)";
      break;
    case Kind::InvalidSha256:
      out = "invalid sha256 ";
      out += quote_text(text);
      out += " (expected 64 lowercase hex digits)";
      break;
    case Kind::InvalidPublicKey:
      out = "invalid public key: ";
      out += text;
      break;
    case Kind::InvalidSignatureFile:
      out = "invalid signature file: ";
      out += text;
      break;
    case Kind::UntrustedKey:
      out = "signed by key ";
      out += text;
      out +=
          ", which this build does not trust (if the game switched to a new signing key, this launcher is "
          "too old: reinstall it from a trusted source)";
      break;
    case Kind::SignatureMismatch: out = "signature does not match the manifest (tampered or corrupted)"; break;
  }
  return out;
}

}  // namespace release_manifest
