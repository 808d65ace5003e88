#pragma once
// The launcher's localisation: the registry of the catalogues compiled into the program, the language in
// force (process-wide, with a per-thread override), translation of message keys with named arguments and
// plural forms, and the texts of counts, byte sizes and dates in the language in force.
//
// Every operation may be called from any thread and never fails: a key that no catalogue holds renders
// as the key itself. The first call of any of them builds the registry; it is read-only afterwards.

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "i18n/locales.hpp"

namespace launcher::i18n {

using ::i18n::locales::Locale;
using ::i18n::locales::Locales;

// One named argument of a message; the value is held as its plain text (numbers in plain decimal
// digits, no grouping, padding or precision).
struct MessageArg {
  std::string name;
  std::string value;

  MessageArg(std::string_view arg_name, std::string_view text) : name(arg_name), value(text) {}
  MessageArg(std::string_view arg_name, const std::string& text) : name(arg_name), value(text) {}
  MessageArg(std::string_view arg_name, std::string&& text) : name(arg_name), value(std::move(text)) {}
  MessageArg(std::string_view arg_name, const char* text) : name(arg_name), value(text) {}
  MessageArg(std::string_view arg_name, bool flag) : name(arg_name), value(flag ? "true" : "false") {}
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
      MessageArg(std::string_view arg_name, T number)
      : name(arg_name), value(std::to_string(number)) {}
  // The shortest decimal text that reads back as the same number, never with an exponent.
  MessageArg(std::string_view arg_name, double number);
  // Anything with a to_string() member (Version, ...).
  template <typename T>
  requires requires(const T& v) {
    { v.to_string() } -> std::convertible_to<std::string>;
  }
  MessageArg(std::string_view arg_name, const T& object) : name(arg_name), value(object.to_string()) {}
};

using MessageArgs = std::vector<MessageArg>;

// A catalogue text compiled into the program, under its language code.
struct CatalogSource {
  std::string_view code;
  std::string_view text;
};

// The shipped catalogues in table order: en, then ru.
[[nodiscard]] std::span<const CatalogSource> embedded_catalogs();
// The shipped locales.json.
[[nodiscard]] std::string_view embedded_locales();

struct StringHash {
  using is_transparent = void;
  [[nodiscard]] std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Message key -> its forms (form 0 first; at least one, none empty).
using Messages = std::unordered_map<std::string, std::vector<std::string>, StringHash, std::equal_to<>>;

struct LocaleCatalog {
  Locale locale;
  Messages messages;
};

// Where a key was found: its forms and the locale of the catalogue that holds them. Both point into the
// CatalogSet that answered.
struct Lookup {
  const std::vector<std::string>* forms = nullptr;
  const Locale* locale = nullptr;
};

// (code, own name) as the language picker offers it.
struct Language {
  std::string code;
  std::string name;
  friend bool operator==(const Language&, const Language&) = default;
};

// A set of loaded catalogues. The process-wide registry is one of these, built from the embedded data;
// the member functions render in an explicitly given language code.
class CatalogSet {
 public:
  // Reads the table and loads each catalogue; what cannot be read is logged (target launcher::i18n) and
  // left out. An unreadable table leaves an English-only table with the built-in English record.
  [[nodiscard]] static CatalogSet build(std::string_view locales_json, std::span<const CatalogSource> sources);

  [[nodiscard]] const Locales& locales() const { return locales_; }
  [[nodiscard]] const LocaleCatalog* find(std::string_view code) const;
  [[nodiscard]] bool has_catalog(std::string_view code) const { return find(code) != nullptr; }

  // The key in the catalogue of `code`, else in the English catalogue.
  [[nodiscard]] std::optional<Lookup> lookup(std::string_view code, std::string_view key) const;
  [[nodiscard]] std::string translate(std::string_view code, std::string_view key) const;
  [[nodiscard]] std::string translate_args(std::string_view code, std::string_view key, const MessageArgs& args) const;
  [[nodiscard]] std::string translate_plural(std::string_view code, std::string_view key, std::uint64_t n,
                                             const MessageArgs& args) const;
  [[nodiscard]] std::string format_count(std::string_view code, std::uint64_t n) const;
  // Locales of the table that have a catalogue, in table order, with en moved to the front.
  [[nodiscard]] std::vector<Language> languages() const;

 private:
  Locales locales_;
  std::map<std::string, LocaleCatalog, std::less<>> catalogs_;
};

// Parses one catalogue text for `code`; the error is "line {n}: {message}" or
// "header says Language Some(\"xx\")" / "header says Language None". Fuzzy entries and entries with an
// empty form are left out.
[[nodiscard]] std::expected<Messages, std::string> load_catalog(std::string_view code, std::string_view text);

// The process-wide registry (built on first use).
[[nodiscard]] const CatalogSet& init_catalogs();

// The code in force on this thread: its override, else the process-wide language, else "en".
[[nodiscard]] std::string current_locale();
// Makes `code` the process-wide language when it has a catalogue; otherwise logs and changes nothing.
void set_locale(std::string_view code);
// The code to use for a language setting (nullopt: automatic): the setting when it has a catalogue, else
// the system's first preferred language when it matches one, else "en".
[[nodiscard]] std::string resolve_language(std::optional<std::string_view> setting);
[[nodiscard]] bool has_catalog(std::string_view code);
[[nodiscard]] std::vector<Language> languages();

[[nodiscard]] std::optional<Lookup> lookup(std::string_view key);
[[nodiscard]] std::string translate(std::string_view key);
[[nodiscard]] std::string translate_args(std::string_view key, const MessageArgs& args);
// The form for `n` under the plural rule of the catalogue holding the key; an argument "n" holding
// format_count(n) is added unless the caller passes its own.
[[nodiscard]] std::string translate_plural(std::string_view key, std::uint64_t n, const MessageArgs& args = {});
// `n` with the digit grouping of the language in force (plain digits when it has no catalogue).
[[nodiscard]] std::string format_count(std::uint64_t n);
// Fills the placeholders of `text` (the first argument of a name wins). `text` is never used as a format
// string: braces other than "{name}" pairs are copied as they are.
[[nodiscard]] std::string substitute(std::string_view text, const MessageArgs& args);

// Byte sizes: "{n} B" below 1024, then KB, MB, GB, TB with one decimal below 100 and none from 100 on,
// in the decimal separator of the language in force.
[[nodiscard]] std::string format_size(std::uint64_t bytes);
// A YYYY-MM-DD date as the language writes it ("5 January 2025"); the input unchanged when its month
// cannot be read.
[[nodiscard]] std::string format_date(std::string_view date);

// The calling thread's language override (used to render a text in a fixed language).
[[nodiscard]] std::optional<std::string> swap_locale_override(std::optional<std::string> code);
// The calling thread's override as it stands; for the tests.
[[nodiscard]] std::optional<std::string> locale_override_for_testing();
void restore_locale_override(std::optional<std::string> previous);

// Sets the calling thread's language override for its lifetime and puts the previous one back, also
// when it is left by an exception.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(std::string_view code) : previous_(swap_locale_override(std::string(code))) {}
  ~ScopedLanguage() { restore_locale_override(std::move(previous_)); }
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The user's preferred user-interface languages, most preferred first.
using LanguageProvider = std::vector<std::string> (*)();
[[nodiscard]] std::vector<std::string> system_languages();
// Replaces the source of system_languages (nullptr: the operating system's); returns the previous one.
// For the tests: the program always asks the operating system.
LanguageProvider set_language_provider_for_testing(LanguageProvider provider);
// gettext's order: when the message locale (the first non-empty of LC_ALL, LC_MESSAGES, LANG) is set and
// is not "C" or "POSIX", the non-empty items of LANGUAGE (split at ':'), then that locale.
[[nodiscard]] std::vector<std::string> gettext_languages(std::string_view lc_all, std::string_view lc_messages,
                                                         std::string_view lang, std::string_view language);

}  // namespace launcher::i18n
