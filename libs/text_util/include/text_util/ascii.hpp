#pragma once
// ASCII case: only the letters A-Z and a-z change or compare alike; every other byte stays as it is.

#include <string>
#include <string_view>

namespace text_util {

// `c` with A-Z lowered.
[[nodiscard]] constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with A-Z lowered.
[[nodiscard]] std::string to_lower(std::string_view text);

// Whether `a` and `b` are the same but for the case of ASCII letters.
[[nodiscard]] bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace text_util
