/*
 * Turns update notices and failures into text through the i18n catalogues, all by way of render.
 * With no fields, render translates the key alone; otherwise it passes the fields as named
 * arguments. notice_message_in sets a language for one call only. The English forms are built on
 * notice_message_in, and the stream forms write that text unchanged.
 */
#include "texts/texts.hpp"

#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "texts/i18n.hpp"

namespace launcher::texts {
namespace {

using updater::NamedText;
using updater::Notice;

// The key's text with the fields filled in; a key without fields is translated as it stands.
[[nodiscard]] std::string render(std::string_view key, std::vector<NamedText> fields) {
  // With no fields there is nothing to fill in, so the plain lookup is used instead of the
  // argument form.
  if (fields.empty()) return i18n::translate(key);
  i18n::MessageArgs args;
  args.reserve(fields.size());
  // The fields come by value, so each value can be moved into the argument list rather than
  // copied.
  for (auto& [name, value] : fields) args.emplace_back(name, std::move(value));
  return i18n::translate_args(key, args);
}

}  // namespace

std::string notice_message(const Notice& notice) { return render(notice.message_key(), notice.fields()); }

std::string error_message(const UpdateFailure& failure) {
  // Other's text is returned before any lookup, so it reads the same in every language.
  if (failure.kind == UpdateFailure::Kind::Other) return failure.detail;
  return render(failure.message_key(), failure.fields());
}

std::string notice_message_in(std::string_view code, const Notice& notice) {
  // The language is set only while this object lives, which covers building the message.
  const i18n::ScopedLanguage language(code);
  return notice_message(notice);
}

std::string english_notice(const Notice& notice) { return notice_message_in("en", notice); }

void english_notice(std::ostream& out, const Notice& notice) {
  const std::string text = english_notice(notice);
  // Writing the raw bytes with a zero width keeps any width set earlier on the stream from padding
  // the text.
  out.width(0);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::ostream& operator<<(std::ostream& out, const Notice& notice) {
  english_notice(out, notice);
  return out;
}

}  // namespace launcher::texts
