#include "texts/i18n.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "base/log.hpp"
#include "i18n/po.hpp"
#include "i18n/text.hpp"
#include "text_util/byte_size.hpp"
#include "text_util/escape.hpp"

extern const unsigned char launcher_locales_json[];
extern const std::size_t launcher_locales_json_size;
extern const unsigned char launcher_catalog_en[];
extern const std::size_t launcher_catalog_en_size;
extern const unsigned char launcher_catalog_ru[];
extern const std::size_t launcher_catalog_ru_size;

namespace launcher::i18n {
namespace {

constexpr std::string_view kTarget = "launcher::i18n";
constexpr std::string_view kEnglish = "en";

[[nodiscard]] std::string_view bytes_text(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

// The table used when locales.json cannot be read: English alone, as shipped.
[[nodiscard]] Locales english_only() {
  Locales table;
  table.source = "en";
  Locale english;
  english.code = "en";
  english.name = "English";
  english.plural = ::i18n::locales::PluralRule::OneOther;
  english.group_sep = ",";
  english.group_min_digits = 4;
  english.decimal_sep = ".";
  table.locales.push_back(std::move(english));
  return table;
}

std::mutex g_language_mutex;
std::optional<std::string> g_language;  // guarded by g_language_mutex; absent means "en"
thread_local std::optional<std::string> t_override;

std::vector<std::string> environment_languages() {
  const auto env = [](const char* name) -> std::string_view {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view{} : std::string_view{value};
  };
  return gettext_languages(env("LC_ALL"), env("LC_MESSAGES"), env("LANG"), env("LANGUAGE"));
}

std::atomic<LanguageProvider> g_language_provider{nullptr};

}  // namespace

MessageArg::MessageArg(std::string_view arg_name, double number) : name(arg_name) {
  // Room for the longest fixed form: 309 integer digits, or "-0." and 324 fraction digits.
  char buffer[400];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed).ptr;
  value.assign(buffer, end);
}

std::span<const CatalogSource> embedded_catalogs() {
  static const std::array<CatalogSource, 2> catalogs = {
      CatalogSource{"en", bytes_text(launcher_catalog_en, launcher_catalog_en_size)},
      CatalogSource{"ru", bytes_text(launcher_catalog_ru, launcher_catalog_ru_size)},
  };
  return catalogs;
}

std::string_view embedded_locales() { return bytes_text(launcher_locales_json, launcher_locales_json_size); }

std::expected<Messages, std::string> load_catalog(std::string_view code, std::string_view text) {
  auto catalog = ::i18n::po::parse_po(text);
  if (!catalog) return std::unexpected(catalog.error().text());
  const auto language = ::i18n::po::header_value(*catalog);
  if (language != code) {
    return std::unexpected("header says Language " +
                           (language ? "Some(" + text_util::quote_controls(*language) + ")" : std::string("None")));
  }
  Messages messages;
  for (auto& entry : catalog->entries) {
    if (entry.fuzzy || entry.msgstr.empty()) continue;
    if (std::ranges::any_of(entry.msgstr, [](const std::string& form) { return form.empty(); })) continue;
    messages.emplace(std::move(entry.msgid), std::move(entry.msgstr));
  }
  return messages;
}

CatalogSet CatalogSet::build(std::string_view locales_json, std::span<const CatalogSource> sources) {
  CatalogSet set;
  if (auto table = ::i18n::locales::parse_locales(locales_json)) {
    set.locales_ = std::move(*table);
  } else {
    log::warn(kTarget, "locales.json is broken; the launcher stays English", {{"error", table.error().text()}});
    set.locales_ = english_only();
  }
  for (const CatalogSource& source : sources) {
    const Locale* locale = ::i18n::locales::find_locale(set.locales_, source.code);
    if (locale == nullptr) {
      log::warn(kTarget, "catalog for a locale that locales.json does not list", {{"code", source.code}});
      continue;
    }
    auto messages = load_catalog(source.code, source.text);
    if (!messages) {
      log::warn(kTarget, "cannot read the launcher catalog", {{"code", source.code}, {"error", messages.error()}});
      continue;
    }
    set.catalogs_.insert_or_assign(std::string(source.code), LocaleCatalog{*locale, std::move(*messages)});
  }
  return set;
}

const LocaleCatalog* CatalogSet::find(std::string_view code) const {
  const auto found = catalogs_.find(code);
  return found == catalogs_.end() ? nullptr : &found->second;
}

std::optional<Lookup> CatalogSet::lookup(std::string_view code, std::string_view key) const {
  for (const std::string_view candidate : {code, kEnglish}) {
    const LocaleCatalog* catalog = find(candidate);
    if (catalog == nullptr) continue;
    const auto found = catalog->messages.find(key);
    if (found != catalog->messages.end()) return Lookup{&found->second, &catalog->locale};
  }
  return std::nullopt;
}

std::string CatalogSet::translate(std::string_view code, std::string_view key) const {
  const auto found = lookup(code, key);
  return found ? found->forms->front() : std::string(key);
}

std::string CatalogSet::translate_args(std::string_view code, std::string_view key, const MessageArgs& args) const {
  const auto found = lookup(code, key);
  return substitute(found ? std::string_view(found->forms->front()) : key, args);
}

std::string CatalogSet::translate_plural(std::string_view code, std::string_view key, std::uint64_t n,
                                         const MessageArgs& args) const {
  const auto found = lookup(code, key);
  if (!found) return std::string(key);
  const std::vector<std::string>& forms = *found->forms;
  std::size_t index = 0;
  if (forms.size() > 1) {
    index = std::min(::i18n::text::plural_category(found->locale->plural, n), forms.size() - 1);
  }
  const bool has_n = std::ranges::any_of(args, [](const MessageArg& arg) { return arg.name == "n"; });
  if (has_n) return substitute(forms[index], args);
  MessageArgs with_n;
  with_n.reserve(args.size() + 1);
  with_n.emplace_back("n", format_count(code, n));
  with_n.insert(with_n.end(), args.begin(), args.end());
  return substitute(forms[index], with_n);
}

std::string CatalogSet::format_count(std::string_view code, std::uint64_t n) const {
  const LocaleCatalog* catalog = find(code);
  if (catalog == nullptr) return std::to_string(n);
  // The whole unsigned range is written as it is, grouped like any other count.
  return ::i18n::text::format_unsigned(n, catalog->locale);
}

std::vector<Language> CatalogSet::languages() const {
  std::vector<Language> result;
  for (const Locale& locale : locales_.locales) {
    if (has_catalog(locale.code)) result.push_back({locale.code, locale.name});
  }
  std::ranges::stable_sort(
      result, [](const Language& a, const Language& b) { return a.code == kEnglish && b.code != kEnglish; });
  return result;
}

const CatalogSet& init_catalogs() {
  static const CatalogSet registry = CatalogSet::build(embedded_locales(), embedded_catalogs());
  return registry;
}

std::string current_locale() {
  if (t_override) return *t_override;
  std::lock_guard lock(g_language_mutex);
  return g_language.value_or(std::string(kEnglish));
}

void set_locale(std::string_view code) {
  if (!has_catalog(code)) {
    log::warn(kTarget, "set_locale: no such catalog", {{"code", code}});
    return;
  }
  std::lock_guard lock(g_language_mutex);
  g_language = std::string(code);
}

std::string resolve_language(std::optional<std::string_view> setting) {
  if (setting) {
    if (has_catalog(*setting)) return std::string(*setting);
    log::warn(kTarget, "no catalog for this language; following the system", {{"code", *setting}});
  }
  const std::vector<std::string> preferred = system_languages();
  if (!preferred.empty()) {
    const Locale* locale = ::i18n::locales::match_locale(init_catalogs().locales(), preferred.front());
    if (locale != nullptr && has_catalog(locale->code)) return locale->code;
  }
  return std::string(kEnglish);
}

bool has_catalog(std::string_view code) { return init_catalogs().has_catalog(code); }

std::vector<Language> languages() { return init_catalogs().languages(); }

std::optional<Lookup> lookup(std::string_view key) { return init_catalogs().lookup(current_locale(), key); }

std::string translate(std::string_view key) { return init_catalogs().translate(current_locale(), key); }

std::string translate_args(std::string_view key, const MessageArgs& args) {
  return init_catalogs().translate_args(current_locale(), key, args);
}

std::string translate_plural(std::string_view key, std::uint64_t n, const MessageArgs& args) {
  return init_catalogs().translate_plural(current_locale(), key, n, args);
}

std::string format_count(std::uint64_t n) { return init_catalogs().format_count(current_locale(), n); }

std::string substitute(std::string_view text, const MessageArgs& args) {
  std::vector<::i18n::text::Arg> pairs;
  pairs.reserve(args.size());
  for (const MessageArg& arg : args) pairs.push_back({arg.name, arg.value});
  return ::i18n::text::interpolate(text, pairs);
}

std::string format_size(std::uint64_t bytes) {
  static constexpr std::array<std::string_view, 5> kUnits = {"launcher.unit.b", "launcher.unit.kb", "launcher.unit.mb",
                                                             "launcher.unit.gb", "launcher.unit.tb"};
  text_util::SizeParts parts = text_util::size_parts(bytes);
  if (parts.unit != text_util::SizeUnit::B) {
    const LocaleCatalog* catalog = init_catalogs().find(current_locale());
    const std::size_t dot = parts.number.find('.');
    if (catalog != nullptr && dot != std::string::npos) parts.number.replace(dot, 1, catalog->locale.decimal_sep);
  }
  return translate_args(kUnits[static_cast<std::size_t>(parts.unit)], {{"n", std::move(parts.number)}});
}

std::string format_date(std::string_view date) {
  const std::size_t first = date.find('-');
  if (first == std::string_view::npos) return std::string(date);
  const std::size_t second = date.find('-', first + 1);
  if (second == std::string_view::npos) return std::string(date);
  const std::string_view year = date.substr(0, first);
  std::string_view month = date.substr(first + 1, second - first - 1);
  std::string_view day = date.substr(second + 1);
  day = day.substr(0, day.find('-'));

  if (month.starts_with('+')) month.remove_prefix(1);
  if (month.empty()) return std::string(date);
  unsigned number = 0;
  for (const char c : month) {
    if (c < '0' || c > '9') return std::string(date);
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > 255) return std::string(date);
  }
  if (number < 1 || number > 12) return std::string(date);

  while (day.starts_with('0')) day.remove_prefix(1);
  const std::string month_name = translate("launcher.month." + std::to_string(number));
  return translate_args("launcher.date", {{"day", day}, {"month", month_name}, {"year", year}});
}

std::optional<std::string> swap_locale_override(std::optional<std::string> code) {
  return std::exchange(t_override, std::move(code));
}

std::optional<std::string> locale_override_for_testing() { return t_override; }

void restore_locale_override(std::optional<std::string> previous) { t_override = std::move(previous); }

std::vector<std::string> system_languages() {
  const LanguageProvider provider = g_language_provider.load(std::memory_order_acquire);
  return provider != nullptr ? provider() : environment_languages();
}

LanguageProvider set_language_provider_for_testing(LanguageProvider provider) {
  return g_language_provider.exchange(provider, std::memory_order_acq_rel);
}

std::vector<std::string> gettext_languages(std::string_view lc_all, std::string_view lc_messages, std::string_view lang,
                                           std::string_view language) {
  std::string_view locale = !lc_all.empty() ? lc_all : !lc_messages.empty() ? lc_messages : lang;
  std::vector<std::string> result;
  if (locale.empty() || locale == "C" || locale == "POSIX") return result;
  while (!language.empty()) {
    const std::size_t colon = language.find(':');
    const std::string_view item = language.substr(0, colon);
    if (!item.empty()) result.emplace_back(item);
    if (colon == std::string_view::npos) break;
    language.remove_prefix(colon + 1);
  }
  result.emplace_back(locale);
  return result;
}

}  // namespace launcher::i18n
