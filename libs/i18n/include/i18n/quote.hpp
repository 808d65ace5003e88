#pragma once
// The quoted text form used inside the library's error messages.

#include <string>
#include <string_view>

namespace i18n::quote {

// `text` between double quotes; a double quote or backslash gets a backslash in front, a tab, carriage
// return, line feed and NUL are written \t, \r, \n and \0, every other control character (U+0000 to
// U+001F, U+007F to U+009F) as \u{hex}. Bytes that are not valid UTF-8 are copied unchanged.
[[nodiscard]] std::string quoted(std::string_view text);

// One character in single quotes, escaped like a quoted text except that a single quote (not a double
// quote) gets the backslash: 'q', '\'', '"', '\n'.
[[nodiscard]] std::string quoted_char(std::string_view character);

}  // namespace i18n::quote
