// ReleaseError texts, the quoted text form and clip_text.
#include "release_manifest/error.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <utility>

#include "utf8.hpp"

namespace release_manifest {
namespace {

void append_number(std::string& out, std::uint64_t value) {
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

void append_code_point_escape(std::string& out, char32_t cp) {
  char buf[16];
  auto result = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16);
  out += "\\u{";
  out.append(buf, result.ptr);
  out += '}';
}

// Whether a (valid, non-ASCII) scalar value is written as \u{x}: the categories Cc, Cf, Cs, Co, Cn, Zl,
// Zp, every Zs (U+0020 is ASCII and never comes here) and every Grapheme_Extend character.
bool escaped_non_ascii(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      break;
  }
  return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
}

void append_escaped(std::string& out, std::string_view text, bool quoted) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const std::uint8_t b = *p;
    if (b >= 0x20 && b < 0x7F) {
      const auto* run = p;
      while (p < end && *p >= 0x20 && *p < 0x7F && (!quoted || (*p != '"' && *p != '\\'))) ++p;
      if (p != run) {
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        continue;
      }
      out += '\\';
      out += static_cast<char>(b);
      ++p;
      continue;
    }
    if (b < 0x80) {
      switch (b) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default: append_code_point_escape(out, b); break;
      }
      ++p;
      continue;
    }
    char32_t cp = 0;
    const int length = detail::decode_utf8(p, end, cp);
    if (length < 0) {
      out += "\\u{fffd}";
      ++p;
      continue;
    }
    if (escaped_non_ascii(cp)) {
      append_code_point_escape(out, cp);
    } else {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
    }
    p += length;
  }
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
    case Kind::NotCanonical:
      out = "manifest is not canonical JSON (re-encoded bytes differ)";
      break;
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
      out += ", which this build does not trust (if the game switched to a new signing key, this launcher is "
             "too old: reinstall it from a trusted source)";
      break;
    case Kind::SignatureMismatch:
      out = "signature does not match the manifest (tampered or corrupted)";
      break;
  }
  return out;
}

std::string clip_text(std::string_view text, std::size_t count) {
  if (text.size() <= count) return std::string(text);
  const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = begin + text.size();
  const auto* p = begin;
  for (std::size_t n = 0; n < count && p < end; ++n) {
    char32_t cp = 0;
    const int length = detail::decode_utf8(p, end, cp);
    p += length > 0 ? length : 1;
  }
  return std::string(text.substr(0, static_cast<std::size_t>(p - begin)));
}

std::string quote_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  append_escaped(out, text, true);
  out += '"';
  return out;
}

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false);
  return out;
}

}  // namespace release_manifest
