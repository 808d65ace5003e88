// Checks the catalogues and the locale table compiled into the program, so that a broken or incomplete
// translation fails the build's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "i18n/locales.hpp"
#include "i18n/po.hpp"
#include "test_files/files.hpp"
#include "texts/i18n.hpp"

namespace {

using launcher::i18n::embedded_catalogs;
using launcher::i18n::embedded_locales;

// The names of the "{name}" placeholders of a text.
std::multiset<std::string> placeholders(std::string_view text) {
  std::multiset<std::string> names;
  while (true) {
    const auto open = text.find('{');
    if (open == std::string_view::npos) break;
    const auto close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    names.emplace(text.substr(open + 1, close - open - 1));
    text.remove_prefix(close + 1);
  }
  return names;
}

std::set<std::string> placeholder_set(const std::vector<std::string>& forms) {
  std::set<std::string> names;
  for (const auto& form : forms) {
    for (const auto& name : placeholders(form)) names.insert(name);
  }
  return names;
}

i18n::po::Catalog parse(std::string_view code) {
  for (const auto& source : embedded_catalogs()) {
    if (source.code != code) continue;
    auto parsed = i18n::po::parse_po(source.text);
    EXPECT_TRUE(parsed.has_value()) << code << ": " << (parsed ? "" : parsed.error().text());
    return parsed ? std::move(*parsed) : i18n::po::Catalog{};
  }
  ADD_FAILURE() << "no embedded catalogue " << code;
  return {};
}

TEST(ShippedData, LocaleTable) {
  auto table = i18n::locales::parse_locales(embedded_locales());
  ASSERT_TRUE(table.has_value()) << table.error().text();
  EXPECT_EQ(table->source, "en");
  ASSERT_EQ(table->locales.size(), 2u);
  EXPECT_EQ(table->locales[0],
            (i18n::locales::Locale{"en", "English", ",", ".", i18n::locales::PluralRule::OneOther, 4}));
  EXPECT_EQ(table->locales[1],
            (i18n::locales::Locale{"ru", "Русский", "\u00A0", ",", i18n::locales::PluralRule::EastSlavic, 5}));
  const auto codes = embedded_catalogs();
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].code, "en");
  EXPECT_EQ(codes[1].code, "ru");
}

TEST(ShippedData, CataloguesAreCompleteAndConsistent) {
  const auto en = parse("en");
  const auto ru = parse("ru");
  ASSERT_EQ(en.entries.size(), 116u);
  ASSERT_EQ(ru.entries.size(), 116u);
  EXPECT_EQ(i18n::po::header_value(en), "en");
  EXPECT_EQ(i18n::po::header_value(ru), "ru");

  for (std::size_t i = 0; i < en.entries.size(); ++i) {
    const auto& e = en.entries[i];
    const auto& r = ru.entries[i];
    EXPECT_EQ(e.msgid, r.msgid) << "the catalogues list different keys at entry " << i;
    EXPECT_TRUE(e.msgid.starts_with("launcher.")) << e.msgid;
    if (i > 0) {
      EXPECT_LT(en.entries[i - 1].msgid, e.msgid) << "not sorted by key";
    }
    EXPECT_FALSE(e.fuzzy || r.fuzzy) << e.msgid;
    EXPECT_EQ(e.plural, r.plural) << e.msgid;
    EXPECT_EQ(e.msgstr.size(), e.plural ? 2u : 1u) << e.msgid;
    EXPECT_EQ(r.msgstr.size(), r.plural ? 3u : 1u) << r.msgid;
    for (const auto* entry : {&e, &r}) {
      EXPECT_EQ(entry->references.size(), 1u) << entry->msgid;
      for (const auto& form : entry->msgstr) EXPECT_FALSE(form.empty()) << entry->msgid;
      // Every form of a language uses the same placeholders, each once at most.
      for (const auto& form : entry->msgstr) {
        const auto names = placeholders(form);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << entry->msgid;
      }
    }
    EXPECT_EQ(placeholder_set(e.msgstr), placeholder_set(r.msgstr)) << e.msgid;
    EXPECT_FALSE(r.extracted.empty()) << "no source text for translators: " << r.msgid;
  }
}

// Each entry's reference names the source file that holds its key: the key in quotes, or, for a key
// numbered at run time ("launcher.month.1"), the quoted text before its number.
TEST(ShippedData, ReferencesNameTheFilesThatHoldTheKeys) {
  for (const std::string_view code : {"en", "ru"}) {
    for (const auto& entry : parse(code).entries) {
      std::string key = entry.msgid;
      const auto last_dot = key.rfind('.');
      const bool numbered = key.find_first_not_of("0123456789", last_dot + 1) == std::string::npos;
      const std::string quoted = numbered ? "\"" + key.substr(0, last_dot + 1) : "\"" + key + "\"";
      for (const auto& reference : entry.references) {
        const std::filesystem::path file = std::filesystem::path(TSM_SOURCE_DIR) / reference;
        ASSERT_TRUE(std::filesystem::is_regular_file(file)) << code << ": " << key << " names " << reference;
        EXPECT_NE(tsm::testing::read_file(file).find(quoted), std::string::npos)
            << code << ": " << key << " is not in " << reference;
      }
    }
  }
}

TEST(ShippedData, CatalogueLayout) {
  for (const auto& source : embedded_catalogs()) {
    const std::string_view text = source.text;
    EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF")) << source.code;
    EXPECT_TRUE(text.ends_with("\n")) << source.code;
    EXPECT_FALSE(text.ends_with("\n\n")) << source.code;
    EXPECT_EQ(text.find('\r'), std::string_view::npos) << source.code;
    EXPECT_EQ(text.find("\n\n\n"), std::string_view::npos) << source.code;
    // 116 entries and the header, separated by single blank lines.
    std::size_t blank_lines = 0;
    for (std::size_t at = text.find("\n\n"); at != std::string_view::npos; at = text.find("\n\n", at + 1))
      ++blank_lines;
    EXPECT_EQ(blank_lines, 116u) << source.code;
    auto messages = launcher::i18n::load_catalog(source.code, source.text);
    ASSERT_TRUE(messages.has_value()) << messages.error();
    EXPECT_EQ(messages->size(), 116u);
  }
}

TEST(ShippedData, RegistryLoadsBothLanguages) {
  EXPECT_TRUE(launcher::i18n::has_catalog("en"));
  EXPECT_TRUE(launcher::i18n::has_catalog("ru"));
  EXPECT_FALSE(launcher::i18n::has_catalog("de"));
  EXPECT_EQ(launcher::i18n::languages(), (std::vector<launcher::i18n::Language>{{"en", "English"}, {"ru", "Русский"}}));
}

}  // namespace
