/*
 * Checks three locale-dependent text helpers against an English and a Russian Locale built here.
 * The helpers are named-placeholder substitution, digit grouping for signed and unsigned integers,
 * and mapping a count to a plural-form index.
 */
#include "i18n/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using i18n::locales::Locale;
using i18n::locales::PluralRule;
using i18n::text::Arg;
using i18n::text::format_integer;
using i18n::text::format_unsigned;
using i18n::text::interpolate;
using i18n::text::plural_category;

// The no-break space is the Russian group separator, and the expected strings splice it in
// explicitly.
const std::string kNbsp = "\u00A0";

Locale english() { return {"en", "English", ",", ".", PluralRule::OneOther, 4}; }
// The cases below show en grouping 1000 while ru leaves 1234 ungrouped and groups from 12345 on.
Locale russian() { return {"ru", "Русский", kNbsp, ",", PluralRule::EastSlavic, 5}; }

TEST(Interpolate, FillsNamedPlaceholders) {
  struct Case {
    std::string_view pattern;
    std::vector<Arg> args;
    std::string_view expected;
  };
  // A placeholder runs from a '{' to the next '}', so '{{n}}' holds the name '{n' and leaves a
  // trailing '}'. Unknown names and an unclosed '{' stay verbatim, the first of two args with one
  // name wins, and an empty name '{}' is valid.
  const std::vector<Case> cases = {
      {"{n} of {total}", {{"n", "3"}, {"total", "10"}}, "3 of 10"},
      {"{a} {a}", {{"a", "x"}, {"a", "y"}}, "x x"},
      {"{missing} and {n}", {{"n", "1"}}, "{missing} and 1"},
      {"ends {n} {", {{"n", "1"}}, "ends 1 {"},
      {"ends {n} {open", {{"n", "1"}}, "ends 1 {open"},
      {"{} empty", {{"", "E"}}, "E empty"},
      {"{{n}}", {{"{n", "v"}}, "v}"},
      {"}{n}}", {{"n", "1"}}, "}1}"},
      {"{n}", {{"n", "{n}{x}"}, {"x", "no"}}, "{n}{x}"},  // values are not scanned again
      {"no placeholders %s %d {0}", {{"unused", "u"}}, "no placeholders %s %d {0}"},
      {"", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(interpolate(c.pattern, c.args), c.expected) << c.pattern;
}

TEST(FormatInteger, GroupsByLocale) {
  struct Case {
    std::int64_t n;
    std::string en;
    std::string ru;
  };
  // The int64 minimum has no positive int64 counterpart, yet it must still print every digit with
  // its sign.
  const Case cases[] = {
      {0, "0", "0"},
      {999, "999", "999"},
      {1000, "1,000", "1000"},
      {1234, "1,234", "1234"},
      {-12345, "-12,345", "-12" + kNbsp + "345"},
      {12345, "12,345", "12" + kNbsp + "345"},
      {-1000000, "-1,000,000", "-1" + kNbsp + "000" + kNbsp + "000"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808",
       "-9" + kNbsp + "223" + kNbsp + "372" + kNbsp + "036" + kNbsp + "854" + kNbsp + "775" + kNbsp + "808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_integer(c.n, english()), c.en) << c.n;
    EXPECT_EQ(format_integer(c.n, russian()), c.ru) << c.n;
  }
  EXPECT_EQ(format_unsigned(std::numeric_limits<std::uint64_t>::max(), english()), "18,446,744,073,709,551,615");

  Locale ungrouped = english();
  // An empty group separator turns grouping off, even for seven digits.
  ungrouped.group_sep.clear();
  EXPECT_EQ(format_integer(1234567, ungrouped), "1234567");
}

TEST(PluralCategory, Rules) {
  // EastSlavic returns 0 when n ends in 1 but not 11, 1 when it ends in 2..4 but not 12..14, and 2
  // otherwise. For example 1024 ends in 24 and gives 1, 111 ends in 11 and gives 2, and the uint64
  // maximum ends in 15 and gives 2.
  const std::pair<std::uint64_t, std::size_t> east_slavic[] = {
      {0, 2},   {1, 0},   {2, 1},    {4, 1},    {5, 2},    {11, 2},
      {12, 2},  {14, 2},  {21, 0},   {22, 1},   {25, 2},   {101, 0},
      {111, 2}, {112, 2}, {1001, 0}, {1011, 2}, {1024, 1}, {std::numeric_limits<std::uint64_t>::max(), 2},  // ...615
  };
  for (const auto& [n, category] : east_slavic) EXPECT_EQ(plural_category(PluralRule::EastSlavic, n), category) << n;
  // OneOther gives 0 only for 1, so zero takes the other form.
  EXPECT_EQ(plural_category(PluralRule::OneOther, 0), 1u);
  EXPECT_EQ(plural_category(PluralRule::OneOther, 1), 0u);
  EXPECT_EQ(plural_category(PluralRule::OneOther, 2), 1u);
  EXPECT_EQ(plural_category(PluralRule::OneOther, 21), 1u);
}

}  // namespace
