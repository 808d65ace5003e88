#pragma once
// Escaped forms of outside text, for messages: they carry no terminal escapes, line breaks or
// invisible characters into a log or a terminal.

#include <string>
#include <string_view>

namespace text_util {

// `text` between double quotes with backslash escapes (\" \\ \t \r \n \0, and \u{x} for every other
// control, format, separator, unassigned, private-use or surrogate character, every space separator but
// U+0020 and every combining mark). Bytes that start no well-formed sequence are shown as \u{fffd}.
[[nodiscard]] std::string quote_text(std::string_view text);

// The same escapes without the surrounding quotes: printable text stays exactly as it is, `"` and `\`
// included (only the non-printable characters and ill-formed bytes are escaped).
[[nodiscard]] std::string escape_text(std::string_view text);

// `text` between two `quote` characters, escaping only the controls: `quote` and `\` get a backslash,
// tab, carriage return, line feed and NUL are written \t, \r, \n and \0, every other control (U+0000 to
// U+001F, U+007F to U+009F) as \u{hex}. Bytes that are not well-formed UTF-8 are copied unchanged.
[[nodiscard]] std::string quote_controls(std::string_view text, char quote = '"');

}  // namespace text_util
