#include "text_util/escape.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cstdint>

#include "text_util/utf8.hpp"

namespace text_util {
namespace {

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
    case U_SPACE_SEPARATOR: return true;
    default: break;
  }
  return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
}

// The escape of a tab, carriage return, line feed or NUL, or nothing for another character.
const char* short_escape(std::uint32_t c) {
  switch (c) {
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\n': return "\\n";
    case 0: return "\\0";
    default: return nullptr;
  }
}

void append_control(std::string& out, std::uint32_t c) {
  if (const char* escape = short_escape(c)) {
    out += escape;
    return;
  }
  append_code_point_escape(out, c);
}

void append_escaped(std::string& out, std::string_view text, bool quoted) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<std::uint8_t>(text[pos]);
    if (b >= 0x20 && b < 0x7F) {
      const std::size_t run = pos;
      while (pos < text.size()) {
        const auto c = static_cast<std::uint8_t>(text[pos]);
        if (c < 0x20 || c >= 0x7F || (quoted && (c == '"' || c == '\\'))) break;
        ++pos;
      }
      if (pos != run) {
        out.append(text, run, pos - run);
        continue;
      }
      out += '\\';
      out += static_cast<char>(b);
      ++pos;
      continue;
    }
    if (b < 0x80) {
      append_control(out, b);
      ++pos;
      continue;
    }
    const Sequence s = decode(text, pos);
    if (!s.valid()) {
      out += "\\u{fffd}";
      ++pos;
      continue;
    }
    if (escaped_non_ascii(s.value)) {
      append_code_point_escape(out, s.value);
    } else {
      out.append(text, pos, s.length);
    }
    pos += s.length;
  }
}

}  // namespace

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

std::string quote_controls(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == static_cast<unsigned char>(quote) || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
      continue;
    }
    std::uint32_t control = 0x110000;
    if (byte < 0x20 || byte == 0x7F) {
      control = byte;
    } else if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        control = next;
        ++i;
      }
    }
    if (control == 0x110000) {
      out += static_cast<char>(byte);
      continue;
    }
    append_control(out, control);
  }
  out += quote;
  return out;
}

}  // namespace text_util
