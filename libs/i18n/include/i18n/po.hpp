#pragma once
// Reader of gettext catalogues in the launcher's strict PO dialect: message keys as ids, no contexts,
// no obsolete entries, plural entries only with the key repeated as msgid_plural.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace i18n::po {

struct PoEntry {
  std::string msgid;                    // never empty, unique within its catalogue
  std::vector<std::string> msgstr;      // forms in index order, 1 to 10 of them
  std::vector<std::string> extracted;   // one per "#." line
  std::vector<std::string> references;  // one per word of the "#:" lines
  std::vector<std::string> comments;    // one per translator comment line
  bool plural = false;                  // the entry has a msgid_plural line
  bool fuzzy = false;                   // a "#," line lists the flag fuzzy
  friend bool operator==(const PoEntry&, const PoEntry&) = default;
};

struct Catalog {
  std::map<std::string, std::string, std::less<>> header;  // empty without a header entry
  std::vector<PoEntry> entries;                            // file order, header entry excluded
};

struct PoError {
  std::string message;
  std::uint32_t line = 0;  // counting from 1

  // "line {line}: {message}".
  [[nodiscard]] std::string text() const;
  friend bool operator==(const PoError&, const PoError&) = default;
};

// Parses a whole catalogue text. The first error ends the parse; there is no partial result. A text that
// is not valid UTF-8 is refused with "invalid UTF-8" on the line of the first bad byte. Never throws
// for any input (short of running out of memory).
[[nodiscard]] std::expected<Catalog, PoError> parse_po(std::string_view text);

// The value of the header key "Language", if the catalogue has one.
[[nodiscard]] std::optional<std::string> header_value(const Catalog& catalog);

}  // namespace i18n::po
