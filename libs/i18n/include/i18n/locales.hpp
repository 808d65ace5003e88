#pragma once
// The table of shipped languages (locales.json): reading and checking it, and finding a language by
// code or by an operating-system language tag.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "release_manifest/error.hpp"

namespace i18n::locales {

enum class PluralRule : std::uint8_t { OneOther = 0, EastSlavic = 1 };

struct Locale {
  std::string code;         // two lower-case ASCII letters
  std::string name;         // the language's own name, not empty
  std::string group_sep;    // between groups of three digits; empty turns grouping off
  std::string decimal_sep;  // between integer part and fraction, not empty
  PluralRule plural = PluralRule::OneOther;
  std::uint8_t group_min_digits = 4;  // at least 4
  friend bool operator==(const Locale&, const Locale&) = default;
};

struct Locales {
  std::string source;           // code of the language of the program's own texts
  std::vector<Locale> locales;  // file order
};

struct LocalesError {
  enum class Kind : std::uint8_t { Json, Check };
  Kind kind = Kind::Check;
  release_manifest::JsonError json;  // Json: the reader's message and position
  std::string check;                 // Check: the rule's message

  // "locales.json: {inner}", the inner text being the reader's message with its position or the check.
  [[nodiscard]] std::string text() const;
};

// Reads and checks the table; the first failure is returned. Pure, never throws for any input.
[[nodiscard]] std::expected<Locales, LocalesError> parse_locales(std::string_view text);

// The first locale whose code equals `code` byte for byte.
[[nodiscard]] const Locale* find_locale(const Locales& table, std::string_view code);

// The locale named by the language part of a system tag (up to the first '-', '.', '@' or '_',
// ASCII-lower-cased): en-US, ru_RU.UTF-8 and EN all match. An empty prefix matches nothing.
[[nodiscard]] const Locale* match_locale(const Locales& table, std::string_view tag);

}  // namespace i18n::locales
