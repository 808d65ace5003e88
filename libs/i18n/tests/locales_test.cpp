/*
 * Tests parse_locales on accepted inputs and on exact error texts, and tests match_locale and
 * find_locale on a parsed table. Inputs are built from two locale objects, kEn and kRu, by
 * wrapping them with table() and editing them with with().
 */
#include "i18n/locales.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using i18n::locales::find_locale;
using i18n::locales::match_locale;
using i18n::locales::parse_locales;
using i18n::locales::PluralRule;

const std::string kEn =
    R"({"code": "en", "name": "English", "plural": "one_other", "group_sep": ",", "group_min_digits": 4, "decimal_sep": "."})";
const std::string kRu =
    R"({"code": "ru", "name": "Русский", "plural": "east_slavic", "group_sep": "\u00a0", "group_min_digits": 5, "decimal_sep": ","})";

std::string table(const std::string& locales, const std::string& source = "en") {
  // Wraps the locale list with format 1 and doc "d"; source is spliced in without escaping.
  return R"({"format": 1, "doc": "d", "source": ")" + source + R"(", "locales": [)" + locales + "]}";
}

std::string with(std::string locale, const std::string& from, const std::string& to) {
  // Replaces only the first occurrence; if `from` is absent, find returns npos and replace throws
  // std::out_of_range, which fails the test.
  locale.replace(locale.find(from), from.size(), to);
  return locale;
}

TEST(ParseLocales, ReadsTheTable) {
  auto parsed = parse_locales(table(kEn + "," + kRu));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(parsed->source, "en");
  ASSERT_EQ(parsed->locales.size(), 2u);
  EXPECT_EQ(parsed->locales[0].code, "en");
  EXPECT_EQ(parsed->locales[1].name, "Русский");
  EXPECT_EQ(parsed->locales[1].group_sep, "\u00A0");
  EXPECT_EQ(parsed->locales[1].decimal_sep, ",");
  EXPECT_EQ(parsed->locales[1].group_min_digits, 5);
  EXPECT_EQ(parsed->locales[1].plural, PluralRule::EastSlavic);
}

TEST(ParseLocales, AcceptedVariants) {
  // Covers doc omitted, an empty group separator, the positional array form in field-table order,
  // and trailing JSON white space.
  const std::string accepted[] = {
      R"({"format": 1, "source": "en", "locales": [)" + kEn + "]}",          // no doc
      table(with(kEn, R"("group_sep": ",")", R"("group_sep": "")")),         // no grouping
      R"([1, "doc", "en", [["en", "English", "one_other", ",", 4, "."]]])",  // array forms
      table(kEn) + " \t\r\n",
  };
  for (const std::string& text : accepted) {
    auto parsed = parse_locales(text);
    EXPECT_TRUE(parsed.has_value()) << text << " -> " << (parsed ? "" : parsed.error().text());
  }
}

TEST(ParseLocales, Errors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each case names the exact text(); where an input breaks several rules, the expected message
  // shows which check runs first, e.g. "e1" before two copies of "en" reports the code shape
  // rather than the duplicate.
  const Case cases[] = {
      {R"({"format": 2, "source": "en", "locales": [)" + kEn + "]}", "locales.json: format 2 (want 1)"},
      {table(with(kEn, R"("en")", R"("EN")"), "EN"), "locales.json: locale code \"EN\" is not ^[a-z]{2}$"},
      {table(kEn + "," + kEn), "locales.json: duplicate locale \"en\""},
      {table(with(kEn, R"("en")", R"("e1")") + "," + kEn + "," + kEn),
       "locales.json: locale code \"e1\" is not ^[a-z]{2}$"},
      {table(with(kEn, "one_other", "one_two")), "locales.json: en: unknown plural rule \"one_two\""},
      {table(with(kEn, R"("decimal_sep": ".")", R"("decimal_sep": "")")),
       "locales.json: en: name / decimal_sep empty or group_min_digits < 4"},
      {table(with(kEn, R"("name": "English")", R"("name": "")")),
       "locales.json: en: name / decimal_sep empty or group_min_digits < 4"},
      {table(with(kEn, R"("group_min_digits": 4)", R"("group_min_digits": 3)")),
       "locales.json: en: name / decimal_sep empty or group_min_digits < 4"},
      {table(with(kEn, R"("group_min_digits": 4)", R"("group_min_digits": 256)")),
       "locales.json: invalid value: integer `256`, expected u8"},
      {table(with(kEn, R"("group_min_digits": 4)", R"("group_min_digits": 4.5)")),
       "locales.json: invalid type: floating point `4.5`, expected u8"},
      {table(kEn + "," + kRu, "de"), "locales.json: source \"de\" is not a listed locale"},
      {table(""), "locales.json: source \"en\" is not a listed locale"},
      {R"({"format": 1, "doc": null, "source": "en", "locales": [)" + kEn + "]}",
       "locales.json: invalid type: null, expected a string"},
      {R"({"format": 1, "extra": 0, "source": "en", "locales": [)" + kEn + "]}",
       "locales.json: unknown field `extra`, expected one of `format`, `doc`, `source`, `locales`"},
      {table(with(kEn, R"("code": "en")", R"("code": "en", "x": 1)")),
       "locales.json: unknown field `x`, expected one of `code`, `name`, `plural`, `group_sep`, "
       "`group_min_digits`, `decimal_sep`"},
      {R"({"format": 1, "locales": [)" + kEn + "]}", "locales.json: missing field `source`"},
      {table(with(kEn, R"("plural": "one_other", )", "")), "locales.json: missing field `plural`"},
      {R"({"format": -1, "source": "en", "locales": []})", "locales.json: invalid value: integer `-1`, expected u32"},
      {R"({"format": 4294967296, "source": "en", "locales": []})",
       "locales.json: invalid value: integer `4294967296`, expected u32"},
      {R"({"format": "1", "source": "en", "locales": []})", "locales.json: invalid type: string \"1\", expected u32"},
      {R"({"format": 1, "source": "en", "locales": {}})", "locales.json: invalid type: map, expected a sequence"},
      {R"({"format": 1, "source": "en", "locales": [7]})",
       "locales.json: invalid type: integer `7`, expected struct RawLocale"},
      {R"("x")", "locales.json: invalid type: string \"x\", expected struct RawFile"},
      {R"([1, "en", []])", "locales.json: invalid length 3, expected struct RawFile with 4 elements"},
      // A field given twice is refused, in the table and in a locale, whatever the values; the first
      // value is still checked before the repetition is noticed.
      {R"({"format": 1, "format": 1, "source": "en", "locales": [)" + kEn + "]}",
       "locales.json: duplicate field `format`"},
      {R"({"format": 1, "source": "en", "locales": [)" + kEn + R"(], "doc": "a", "doc": "a"})",
       "locales.json: duplicate field `doc`"},
      {R"({"format": 1, "doc": "a", "source": "en", "locales": [)" + kEn + R"(], "doc": null})",
       "locales.json: duplicate field `doc`"},
      {R"({"format": 1, "doc": null, "source": "en", "locales": [)" + kEn + R"(], "doc": "a"})",
       "locales.json: invalid type: null, expected a string"},
      {table(with(kEn, R"("code": "en")", R"("code": "en", "code": "ru")")), "locales.json: duplicate field `code`"},
      {table(kRu + "," + with(kEn, R"("decimal_sep": ".")", R"("decimal_sep": ".", "decimal_sep": ".")")),
       "locales.json: duplicate field `decimal_sep`"},
      {R"({"format": 1, "source": "en", "locales": [)" + kEn + R"(], "locales": []})",
       "locales.json: duplicate field `locales`"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_locales(c.text);
    // ASSERT_FALSE ends the whole test at the first case that parses, so the later cases are not
    // run.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().text(), c.error) << c.text;
  }
}

TEST(ParseLocales, SyntaxErrorsCarryThePosition) {
  // The trailing " x" makes the JSON itself invalid, so the parser reports it as Kind::Json with a
  // real line, unlike reader errors, whose position is zero.
  auto parsed = parse_locales(table(kEn) + " x");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind, i18n::locales::LocalesError::Kind::Json);
  EXPECT_TRUE(parsed.error().text().starts_with("locales.json: ")) << parsed.error().text();
  EXPECT_NE(parsed.error().json.line, 0u) << parsed.error().text();
}

TEST(MatchLocale, ByLanguagePartOfTheTag) {
  auto parsed = parse_locales(table(kEn + "," + kRu));
  ASSERT_TRUE(parsed.has_value());
  // The language part before '-', '_', '.' or '@' is lowercased; an empty prefix ("", "-en") and
  // unlisted languages ("de", "rus") give null.
  const std::pair<std::string_view, const char*> cases[] = {
      {"ru-RU", "ru"},    {"ru_RU.UTF-8", "ru"}, {"EN", "en"},     {"en@euro", "en"}, {"en.UTF-8", "en"},
      {"de-DE", nullptr}, {"", nullptr},         {"-en", nullptr}, {"rus", nullptr},
  };
  for (const auto& [tag, code] : cases) {
    const auto* locale = match_locale(*parsed, tag);
    if (code == nullptr) {
      EXPECT_EQ(locale, nullptr) << tag;
    } else {
      ASSERT_NE(locale, nullptr) << tag;
      EXPECT_EQ(locale->code, code) << tag;
    }
  }
  // find_locale returns a pointer into the parsed vector itself and compares codes
  // case-sensitively.
  EXPECT_EQ(find_locale(*parsed, "ru"), &parsed->locales[1]);
  EXPECT_EQ(find_locale(*parsed, "RU"), nullptr);
}

}  // namespace
