#include "text_util/unicode.hpp"

#include <cstdint>

#include "text_util/utf8.hpp"

namespace text_util {
namespace {

// The start of the last character of `text`, which must not be empty.
[[nodiscard]] std::size_t last_char_start(std::string_view text) {
  std::size_t start = text.size() - 1;
  for (std::size_t steps = 0; start > 0 && steps < 3; ++steps) {
    if ((static_cast<std::uint8_t>(text[start]) & 0xC0) != 0x80) break;
    --start;
  }
  return start;
}

}  // namespace

std::size_t white_space_length(std::string_view text, std::size_t offset) {
  const Sequence s = decode(text, offset);
  return s.valid() && is_white_space(s.value) ? s.length : 0;
}

std::string_view trim_start(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t length = white_space_length(text, offset);
    if (length == 0) break;
    offset += length;
  }
  return text.substr(offset);
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const std::size_t start = last_char_start(text);
    if (white_space_length(text, start) != text.size() - start) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace text_util
