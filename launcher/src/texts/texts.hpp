#pragma once
// The texts of the update engine's notices and failures in the user's language: each variant maps to a
// message key of the launcher's catalogues, its fields passed as named arguments. Field values (versions,
// paths, the operating system's and the settings reader's English errors) are inserted as they are; they
// are never read as templates, so braces in them stay literal.

#include <iosfwd>
#include <string>
#include <string_view>

#include "engine/update_types.hpp"
#include "texts/update_failure.hpp"

namespace launcher::texts {

// The notice in the language in force on the calling thread.
[[nodiscard]] std::string notice_message(const updater::Notice& notice);
// The failure in the language in force on the calling thread. Other gives its ready-made text as it
// stands, in every language.
[[nodiscard]] std::string error_message(const UpdateFailure& failure);
// The notice in `code`, whatever the language in force; the calling thread's language is left as it was.
// A code without a catalogue renders through the English fallback.
[[nodiscard]] std::string notice_message_in(std::string_view code, const updater::Notice& notice);

// The English text of a notice (the console's "notice: " lines).
[[nodiscard]] std::string english_notice(const updater::Notice& notice);
// Writes the English text to `out` as it stands, without padding (the stream's width is reset, unused).
void english_notice(std::ostream& out, const updater::Notice& notice);

// The notice's English text, as english_notice writes it (bring it in with `using texts::operator<<`).
std::ostream& operator<<(std::ostream& out, const updater::Notice& notice);

}  // namespace launcher::texts
