/*
 * Quotes text for messages, escaping the form's own quote character, the backslash, ASCII controls
 * and the C1 controls U+0080..U+009F; every other byte, other UTF-8 included, is copied unchanged.
 */
#include "i18n/quote.hpp"

#include <cstdint>
#include <cstdio>

namespace i18n::quote {
namespace {

// Appends `text` with the escapes of `quoted`; `escaped_quote` is the quote character of the form.
void append_escaped(std::string& out, std::string_view text, char escaped_quote) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == static_cast<unsigned char>(escaped_quote) || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
      continue;
    }
    // 0x110000 lies above every code point, so it marks "no control here".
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
    switch (control) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default: {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(control));
        out += buffer;
      }
    }
  }
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  append_escaped(out, text, '"');
  out += '"';
  return out;
}

std::string quoted_char(std::string_view character) {
  std::string out;
  out += '\'';
  append_escaped(out, character, '\'');
  out += '\'';
  return out;
}

}  // namespace i18n::quote
