#include "texts/i18n.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <thread>

#include "base/capture_sink.hpp"
#include "base/log.hpp"
#include "release_manifest/version.hpp"
#include "text_util/byte_size.hpp"

namespace {

namespace i18n = launcher::i18n;
using i18n::CatalogSet;
using i18n::CatalogSource;
using i18n::ScopedLanguage;

const std::string kNbsp = "\u00A0";

constexpr std::string_view kHeaderEn = "msgid \"\"\nmsgstr \"Language: en\\n\"\n\n";
constexpr std::string_view kHeaderRu = "msgid \"\"\nmsgstr \"Language: ru\\n\"\n\n";

const std::string kEnText =
    std::string(kHeaderEn) +
    "msgid \"k.both\"\nmsgstr \"both in English\"\n\n"
    "msgid \"k.only_en\"\nmsgstr \"only English\"\n\n"
    "msgid \"k.empty_ru\"\nmsgstr \"English for the empty one\"\n\n"
    "msgid \"k.fuzzy_ru\"\nmsgstr \"English for the fuzzy one\"\n\n"
    "msgid \"k.files\"\nmsgid_plural \"k.files\"\nmsgstr[0] \"{n} file\"\nmsgstr[1] \"{n} files\"\n\n"
    "msgid \"k.en_plural\"\nmsgid_plural \"k.en_plural\"\nmsgstr[0] \"one\"\nmsgstr[1] \"other\"\n";
const std::string kRuText =
    std::string(kHeaderRu) +
    "msgid \"k.both\"\nmsgstr \"оба\"\n\n"
    "msgid \"k.empty_ru\"\nmsgstr \"\"\n\n"
    "#, fuzzy\nmsgid \"k.fuzzy_ru\"\nmsgstr \"нечёткий\"\n\n"
    "msgid \"k.files\"\nmsgid_plural \"k.files\"\nmsgstr[0] \"{n} файл\"\nmsgstr[1] \"{n} файла\"\n"
    "msgstr[2] \"{n} файлов\"\n\n"
    "msgid \"k.two_forms\"\nmsgid_plural \"k.two_forms\"\nmsgstr[0] \"first\"\nmsgstr[1] \"second\"\n";

CatalogSet test_set(std::string_view locales_json = i18n::embedded_locales()) {
  const std::array<CatalogSource, 2> sources = {CatalogSource{"en", kEnText}, CatalogSource{"ru", kRuText}};
  return CatalogSet::build(locales_json, sources);
}

TEST(I18nRegistry, LanguageInForce) {
  // No test of this program sets the process-wide language before this one.
  EXPECT_EQ(i18n::current_locale(), "en");
  launcher::log::ScopedCapture capture;
  i18n::set_locale("de");
  EXPECT_EQ(i18n::current_locale(), "en");
  const auto warnings = capture->find("set_locale: no such catalog");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "launcher::i18n");
  EXPECT_EQ(warnings[0].level, launcher::log::Level::Warn);
  EXPECT_EQ(warnings[0].field("code"), "de");

  i18n::set_locale("ru");
  EXPECT_EQ(i18n::current_locale(), "ru");
  EXPECT_EQ(i18n::translate("launcher.play.play"), "ИГРАТЬ");
  {
    // The override wins on this thread only.
    ScopedLanguage english("en");
    EXPECT_EQ(i18n::current_locale(), "en");
    EXPECT_EQ(i18n::locale_override_for_testing(), "en");
    std::string other_thread;
    std::thread([&] { other_thread = i18n::current_locale(); }).join();
    EXPECT_EQ(other_thread, "ru");
  }
  EXPECT_EQ(i18n::locale_override_for_testing(), std::nullopt);
  EXPECT_EQ(i18n::current_locale(), "ru");
  i18n::set_locale("en");
  EXPECT_EQ(i18n::current_locale(), "en");
}

TEST(I18nRegistry, FallsBackToEnglishThenToTheKey) {
  const CatalogSet set = test_set();
  struct Case {
    std::string_view code;
    std::string_view key;
    std::string_view expected;
  };
  const Case cases[] = {
      {"ru", "k.both", "оба"},
      {"ru", "k.only_en", "only English"},
      {"ru", "k.empty_ru", "English for the empty one"},  // an empty translation is not loaded
      {"ru", "k.fuzzy_ru", "English for the fuzzy one"},  // nor a fuzzy one
      {"ru", "k.nowhere", "k.nowhere"},
      {"de", "k.both", "both in English"},
      {"en", "k.nowhere", "k.nowhere"},
  };
  for (const Case& c : cases) EXPECT_EQ(set.translate(c.code, c.key), c.expected) << c.code << " " << c.key;
  EXPECT_EQ(set.translate_args("ru", "k.nowhere {x}", {{"x", "1"}}), "k.nowhere 1");
}

TEST(I18nRegistry, PluralForms) {
  const CatalogSet set = test_set();
  struct Case {
    std::string_view code;
    std::string_view key;
    std::uint64_t n;
    std::string expected;
  };
  const Case cases[] = {
      {"ru", "k.files", 1, "1 файл"},
      {"ru", "k.files", 3, "3 файла"},
      {"ru", "k.files", 5, "5 файлов"},
      {"ru", "k.files", 21, "21 файл"},
      {"ru", "k.files", 11, "11 файлов"},
      {"ru", "k.files", 0, "0 файлов"},
      {"ru", "k.files", 12345, "12" + kNbsp + "345 файлов"},
      {"en", "k.files", 1, "1 file"},
      {"en", "k.files", 0, "0 files"},
      {"en", "k.files", 2, "2 files"},
      {"en", "k.files", 12345, "12,345 files"},
      // The English fallback uses the English rule; a category beyond the last form takes the last form.
      {"ru", "k.en_plural", 21, "other"},
      {"ru", "k.en_plural", 1, "one"},
      {"ru", "k.two_forms", 5, "second"},
      {"ru", "k.two_forms", 2, "second"},
      {"ru", "k.two_forms", 1, "first"},
      // A code without a catalogue: English texts, plain digits.
      {"de", "k.files", 12345, "12345 files"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set.translate_plural(c.code, c.key, c.n, {}), c.expected) << c.code << " " << c.key << " " << c.n;
  }
  EXPECT_EQ(set.translate_plural("en", "k.unknown {n}", 5, {{"n", "x"}}), "k.unknown {n}");
  EXPECT_EQ(set.translate_plural("en", "k.files", 5, {{"n", "five"}, {"n", "ignored"}}), "five files");
}

TEST(I18nRegistry, Counts) {
  const CatalogSet set = test_set();
  EXPECT_EQ(set.format_count("en", 12345), "12,345");
  EXPECT_EQ(set.format_count("ru", 12345), "12" + kNbsp + "345");
  EXPECT_EQ(set.format_count("ru", 1234), "1234");
  EXPECT_EQ(set.format_count("de", 12345), "12345");
  // Counts beyond the signed range are written as the unsigned numbers they are.
  EXPECT_EQ(set.format_count("en", std::numeric_limits<std::uint64_t>::max()), "18,446,744,073,709,551,615");
  EXPECT_EQ(set.format_count("en", 9223372036854775808ull), "9,223,372,036,854,775,808");
}

TEST(I18nRegistry, LanguagesPutEnglishFirst) {
  const std::string ru_first = R"({"format": 1, "source": "en", "locales": [
    {"code": "ru", "name": "Русский", "plural": "east_slavic", "group_sep": " ", "group_min_digits": 5, "decimal_sep": ","},
    {"code": "en", "name": "English", "plural": "one_other", "group_sep": ",", "group_min_digits": 4, "decimal_sep": "."}]})";
  EXPECT_EQ(test_set(ru_first).languages(), (std::vector<i18n::Language>{{"en", "English"}, {"ru", "Русский"}}));
}

TEST(I18nRegistry, UnreadableDataIsLoggedAndLeftOut) {
  {
    launcher::log::ScopedCapture capture;
    const CatalogSet set = test_set("{\"format\": 2}");
    const auto broken = capture->find("locales.json is broken; the launcher stays English");
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].target, "launcher::i18n");
    EXPECT_EQ(broken[0].field("error"), "locales.json: missing field `source`");
    const auto unlisted = capture->find("catalog for a locale that locales.json does not list");
    ASSERT_EQ(unlisted.size(), 1u);
    EXPECT_EQ(unlisted[0].field("code"), "ru");
    EXPECT_TRUE(set.has_catalog("en"));
    EXPECT_FALSE(set.has_catalog("ru"));
    EXPECT_EQ(set.translate("ru", "k.both"), "both in English");
    EXPECT_EQ(set.format_count("en", 1234), "1,234");
  }
  {
    launcher::log::ScopedCapture capture;
    const std::array<CatalogSource, 2> sources = {CatalogSource{"en", kRuText}, CatalogSource{"ru", "msgid \"k\"\n"}};
    const CatalogSet set = CatalogSet::build(i18n::embedded_locales(), sources);
    const auto failures = capture->find("cannot read the launcher catalog");
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].field("code"), "en");
    EXPECT_EQ(failures[0].field("error"), "header says Language Some(\"ru\")");
    EXPECT_EQ(failures[1].field("error"), "line 1: entry \"k\" has no msgstr");
    EXPECT_FALSE(set.has_catalog("en"));
    EXPECT_EQ(set.translate("en", "launcher.play.play"), "launcher.play.play");
    EXPECT_EQ(set.translate_plural("en", "k.files", 3, {}), "k.files");
  }
  EXPECT_EQ(i18n::load_catalog("ru", "msgid \"k\"\nmsgstr \"v\"\n").error(), "header says Language None");
}

std::vector<std::string> system_ru() { return {"ru-RU", "en-US"}; }
std::vector<std::string> system_fr() { return {"fr-FR", "ru-RU"}; }
std::vector<std::string> system_none() { return {}; }

TEST(I18nRegistry, ResolveLanguage) {
  struct Case {
    std::optional<std::string_view> setting;
    i18n::LanguageProvider system;
    std::string_view expected;
    bool warns;
  };
  const Case cases[] = {
      {"ru", system_fr, "ru", false},
      {"en", system_ru, "en", false},
      {"de", system_ru, "ru", true},
      {"de", system_fr, "en", true},
      {std::nullopt, system_ru, "ru", false},
      {std::nullopt, system_fr, "en", false},
      {std::nullopt, system_none, "en", false},
  };
  for (const Case& c : cases) {
    launcher::log::ScopedCapture capture;
    const auto previous = i18n::set_language_provider_for_testing(c.system);
    EXPECT_EQ(i18n::resolve_language(c.setting), c.expected) << c.setting.value_or("auto");
    i18n::set_language_provider_for_testing(previous);
    const auto warnings = capture->find("no catalog for this language; following the system");
    EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_EQ(warnings[0].field("code"), c.setting);
    }
  }
}

TEST(I18nSystemLanguages, GettextOrder) {
  struct Case {
    std::string_view lc_all, lc_messages, lang, language;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", "", "ru_RU.UTF-8", "", {"ru_RU.UTF-8"}},
      {"", "", "en_US.UTF-8", "ru:de::fr", {"ru", "de", "fr", "en_US.UTF-8"}},
      {"de_DE", "ru_RU", "en_US", "", {"de_DE"}},
      {"", "ru_RU", "en_US", "", {"ru_RU"}},
      {"C", "ru_RU", "", "ru", {}},
      {"", "", "POSIX", "ru", {}},
      {"", "", "", "ru", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(i18n::gettext_languages(c.lc_all, c.lc_messages, c.lang, c.language), c.expected)
        << c.lc_all << "|" << c.lc_messages << "|" << c.lang << "|" << c.language;
  }
}

TEST(I18nTranslate, ShippedMessagesWithArguments) {
  const release_manifest::Version version{1, 4, 0};
  ScopedLanguage english("en");
  EXPECT_EQ(i18n::translate_args("launcher.notice.rolled_back", {{"from", version}, {"to", "1.3.2"}}),
            "The server rolled the game back from 1.4.0 to 1.3.2");
  // Arguments are inserted as they stand: braces and format directives in a value are never read.
  EXPECT_EQ(i18n::translate_args("launcher.error.download", {{"detail", "{path} {} %s {0:>9}"}}),
            "Download failed: {path} {} %s {0:>9}");
  // A missing argument leaves its placeholder; numbers are plain digits.
  EXPECT_EQ(i18n::translate_args("launcher.transfer.of", {{"done", 12345}}), "12345 of {total}");
  EXPECT_EQ(i18n::substitute("{a} {b} {c} {d", {{"a", 0.5}, {"b", 1e21}, {"c", 1e-7}}),
            "0.5 1000000000000000000000 0.0000001 {d");
  EXPECT_EQ(i18n::MessageArg("x", -std::numeric_limits<double>::max()).value.size(), 310u);
  EXPECT_EQ(i18n::MessageArg("x", -std::numeric_limits<double>::denorm_min()).value.size(), 327u);
  EXPECT_EQ(i18n::translate("launcher.no.such.key"), "launcher.no.such.key");
  EXPECT_EQ(i18n::translate_args("launcher.no.such.key {n}", {{"n", 1}}), "launcher.no.such.key 1");

  ScopedLanguage russian("ru");
  EXPECT_EQ(i18n::translate_args("launcher.error.no_release", {{"channel", "beta"}, {"url", "u"}, {"status", 404}}),
            "На сервере обновлений нет релиза для канала «beta» (u: HTTP 404)");
}

TEST(I18nTranslate, ShippedPluralForms) {
  struct Case {
    std::uint64_t n;
    std::string_view ru;
    std::string_view en;
  };
  const Case cases[] = {
      {0, "Обновлено 0 файлов (S)", "0 files updated (S)"},
      {1, "Обновлён 1 файл (S)", "1 file updated (S)"},
      {2, "Обновлено 2 файла (S)", "2 files updated (S)"},
      {4, "Обновлено 4 файла (S)", "4 files updated (S)"},
      {5, "Обновлено 5 файлов (S)", "5 files updated (S)"},
      {11, "Обновлено 11 файлов (S)", "11 files updated (S)"},
      {12, "Обновлено 12 файлов (S)", "12 files updated (S)"},
      {14, "Обновлено 14 файлов (S)", "14 files updated (S)"},
      {21, "Обновлён 21 файл (S)", "21 files updated (S)"},
      {22, "Обновлено 22 файла (S)", "22 files updated (S)"},
      {25, "Обновлено 25 файлов (S)", "25 files updated (S)"},
      {101, "Обновлён 101 файл (S)", "101 files updated (S)"},
      {111, "Обновлено 111 файлов (S)", "111 files updated (S)"},
      {1001, "Обновлён 1001 файл (S)", "1,001 files updated (S)"},
  };
  for (const Case& c : cases) {
    {
      ScopedLanguage russian("ru");
      EXPECT_EQ(i18n::translate_plural("launcher.summary.updated", c.n, {{"size", "S"}}), c.ru) << c.n;
    }
    ScopedLanguage english("en");
    EXPECT_EQ(i18n::translate_plural("launcher.summary.updated", c.n, {{"size", "S"}}), c.en) << c.n;
  }
  ScopedLanguage russian("ru");
  EXPECT_EQ(i18n::translate_plural("launcher.detail.scanned", 3, {{"done", 3}, {"total", 12345}}),
            "Проверено файлов: 3 из 12345");
}

TEST(I18nFormat, Sizes) {
  struct Case {
    std::uint64_t bytes;
    std::string en;
    std::string ru;
  };
  const Case cases[] = {
      {0, "0 B", "0 Б"},
      {1023, "1023 B", "1023 Б"},
      {1024, "1.0 KB", "1,0 КБ"},
      {1536, "1.5 KB", "1,5 КБ"},
      {1280, "1.2 KB", "1,2 КБ"},  // 1.25: the tie goes to the even digit
      {1792, "1.8 KB", "1,8 КБ"},  // 1.75
      {102400, "100 KB", "100 КБ"},
      {102912, "100 KB", "100 КБ"},  // 100.5
      {103936, "102 KB", "102 КБ"},  // 101.5
      {102348, "99.9 KB", "99,9 КБ"},
      {102390, "100.0 KB", "100,0 КБ"},  // 99.99: one decimal chosen before rounding
      {1048575, "1024 KB", "1024 КБ"},
      {1048576, "1.0 MB", "1,0 МБ"},
      {6606028, "6.3 MB", "6,3 МБ"},
      {184549394, "176 MB", "176 МБ"},
      {1073741823, "1024 MB", "1024 МБ"},
      {5368709120, "5.0 GB", "5,0 ГБ"},
      {12345678901, "11.5 GB", "11,5 ГБ"},
      {1099511627776, "1.0 TB", "1,0 ТБ"},
      {1125899906842624, "1024 TB", "1024 ТБ"},
      {std::numeric_limits<std::uint64_t>::max(), "16777216 TB", "16777216 ТБ"},
  };
  for (const Case& c : cases) {
    {
      ScopedLanguage english("en");
      EXPECT_EQ(i18n::format_size(c.bytes), c.en) << c.bytes;
    }
    EXPECT_EQ(text_util::english_size(c.bytes), c.en) << c.bytes;  // the engine's English texts
    ScopedLanguage russian("ru");
    EXPECT_EQ(i18n::format_size(c.bytes), c.ru) << c.bytes;
  }
  ScopedLanguage german("de");  // no catalogue: English units, '.' kept
  EXPECT_EQ(i18n::format_size(1536), "1.5 KB");
}

TEST(I18nFormat, Dates) {
  struct Case {
    std::string_view date;
    std::string_view en;
    std::string_view ru;
  };
  const Case cases[] = {
      {"2025-01-05", "5 January 2025", "5 января 2025"},
      {"2025-12-31", "31 December 2025", "31 декабря 2025"},
      {"2024-02-29", "29 February 2024", "29 февраля 2024"},
      {"2025-+3-07", "7 March 2025", "7 марта 2025"},
      {"2025-003-07", "7 March 2025", "7 марта 2025"},
      {"2025-03-07-extra", "7 March 2025", "7 марта 2025"},
      {"2025-03-", " March 2025", " марта 2025"},
      {"2025-03-00", " March 2025", " марта 2025"},
      {"2025-10-10", "10 October 2025", "10 октября 2025"},
      {"2025-13-01", "2025-13-01", "2025-13-01"},
      {"2025-00-01", "2025-00-01", "2025-00-01"},
      {"2025-1x-01", "2025-1x-01", "2025-1x-01"},
      {"2025-+-01", "2025-+-01", "2025-+-01"},
      {"2025--01", "2025--01", "2025--01"},
      {"2025-99999999999999999999-01", "2025-99999999999999999999-01", "2025-99999999999999999999-01"},
      {"2025/01/05", "2025/01/05", "2025/01/05"},
      {"2025-01", "2025-01", "2025-01"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    {
      ScopedLanguage english("en");
      EXPECT_EQ(i18n::format_date(c.date), c.en) << c.date;
    }
    ScopedLanguage russian("ru");
    EXPECT_EQ(i18n::format_date(c.date), c.ru) << c.date;
  }
}

}  // namespace
