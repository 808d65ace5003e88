#pragma once
// Character classes of Unicode text: white space (the White_Space property) and control characters,
// and trimming white space from UTF-8 text.

#include <cstddef>
#include <string_view>

namespace text_util {

// Whether `c` has the Unicode White_Space property.
[[nodiscard]] constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// C0 and C1 controls: U+0000-U+001F and U+007F-U+009F.
[[nodiscard]] constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The length in bytes of the white-space character at `text[offset]`, or 0 when the character there is
// none (or is ill-formed). Requires offset < text.size().
[[nodiscard]] std::size_t white_space_length(std::string_view text, std::size_t offset);

// `text` without the white space at its start, at its end, or at both.
[[nodiscard]] std::string_view trim_start(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);
[[nodiscard]] std::string_view trim(std::string_view text);

}  // namespace text_util
