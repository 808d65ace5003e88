#pragma once
// ASCII case: only the letters A-Z and a-z change or compare alike; every other byte stays as it is.
// ASCII white space, as protocol text (HTTP fields) counts it. And the one reader of hexadecimal digits.

#include <cstdint>
#include <string>
#include <string_view>

namespace text_util {

namespace detail {
// The value of each hexadecimal digit, of either case and of lower case only; -1 for any other byte.
struct HexDigits {
  std::int8_t any[256] = {};
  std::int8_t lower[256] = {};
  constexpr HexDigits() {
    for (int c = 0; c < 256; ++c) any[c] = lower[c] = -1;
    for (int c = '0'; c <= '9'; ++c) any[c] = lower[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) any[c] = lower[c] = static_cast<std::int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) any[c] = static_cast<std::int8_t>(c - 'A' + 10);
  }
};
inline constexpr HexDigits kHexDigits;
}  // namespace detail

// The value of the hexadecimal digit `c` (0-9, a-f, A-F); -1 for any other byte.
[[nodiscard]] constexpr int hex_digit_value(char c) { return detail::kHexDigits.any[static_cast<unsigned char>(c)]; }
// The same for the lower-case digits only (0-9, a-f), as canonical text writes them; -1 for A-F too.
[[nodiscard]] constexpr int lower_hex_digit_value(char c) {
  return detail::kHexDigits.lower[static_cast<unsigned char>(c)];
}

// `c` with A-Z lowered.
[[nodiscard]] constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// `c` with a-z raised.
[[nodiscard]] constexpr char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// `text` with A-Z lowered.
[[nodiscard]] std::string to_lower(std::string_view text);

// Whether `a` and `b` are the same but for the case of ASCII letters.
[[nodiscard]] bool equals_ignoring_case(std::string_view a, std::string_view b);

// Whether `c` is ASCII white space: tab, line feed, vertical tab, form feed, carriage return or space.
[[nodiscard]] constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `text` without the ASCII white space at its start and its end. No other byte counts as white space (a
// no-break space stays), unlike text_util::trim, which trims Unicode white space.
[[nodiscard]] std::string_view trim_ascii(std::string_view text);

}  // namespace text_util
