// parse_version, the display and the order of versions.
#include "release_manifest/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using release_manifest::ReleaseError;
using release_manifest::Version;
using release_manifest::version::parse_version;

TEST(Version, ParsesAndDisplaysTheSameText) {
  for (const char* text :
       {"0.0.0", "1.2.3", "1.4.0", "10.20.30", "4294967295.4294967295.4294967295", "1000000000.0.1"}) {
    auto v = parse_version(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(v->to_string(), text);
  }
  auto v = parse_version("4294967295.7.0");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 4294967295u);
  EXPECT_EQ(v->minor, 7u);
  EXPECT_EQ(v->patch, 0u);
}

struct RefusedRow {
  std::string text;
  std::string message;
};

TEST(Version, RefusesWithTheQuotedText) {
  const RefusedRow rows[] = {
      {"4294967296.0.0", R"(invalid version "4294967296.0.0" (expected MAJOR.MINOR.PATCH))"},
      {"0.4294967296.0", R"(invalid version "0.4294967296.0" (expected MAJOR.MINOR.PATCH))"},
      {"0.0.4294967296", R"(invalid version "0.0.4294967296" (expected MAJOR.MINOR.PATCH))"},
      {"9999999999.0.0", R"(invalid version "9999999999.0.0" (expected MAJOR.MINOR.PATCH))"},
      {"10000000000.0.0", R"(invalid version "10000000000.0.0" (expected MAJOR.MINOR.PATCH))"},
      {"00000000001.0.0", R"(invalid version "00000000001.0.0" (expected MAJOR.MINOR.PATCH))"},
      {"01.2.3", R"(invalid version "01.2.3" (expected MAJOR.MINOR.PATCH))"},
      {"1.02.3", R"(invalid version "1.02.3" (expected MAJOR.MINOR.PATCH))"},
      {"1.2.03", R"(invalid version "1.2.03" (expected MAJOR.MINOR.PATCH))"},
      {"00.0.0", R"(invalid version "00.0.0" (expected MAJOR.MINOR.PATCH))"},
      {"1.2", R"(invalid version "1.2" (expected MAJOR.MINOR.PATCH))"},
      {"1", R"(invalid version "1" (expected MAJOR.MINOR.PATCH))"},
      {"1.2.3.4", R"(invalid version "1.2.3.4" (expected MAJOR.MINOR.PATCH))"},
      {"1.2.3.", R"(invalid version "1.2.3." (expected MAJOR.MINOR.PATCH))"},
      {".1.2.3", R"(invalid version ".1.2.3" (expected MAJOR.MINOR.PATCH))"},
      {"1..2", R"(invalid version "1..2" (expected MAJOR.MINOR.PATCH))"},
      {"1.2.", R"(invalid version "1.2." (expected MAJOR.MINOR.PATCH))"},
      {"..", R"(invalid version ".." (expected MAJOR.MINOR.PATCH))"},
      {"", R"(invalid version "" (expected MAJOR.MINOR.PATCH))"},
      {"+1.2.3", R"(invalid version "+1.2.3" (expected MAJOR.MINOR.PATCH))"},
      {"-1.2.3", R"(invalid version "-1.2.3" (expected MAJOR.MINOR.PATCH))"},
      {" 1.2.3", R"(invalid version " 1.2.3" (expected MAJOR.MINOR.PATCH))"},
      {"1.2.3 ", R"(invalid version "1.2.3 " (expected MAJOR.MINOR.PATCH))"},
      {"1.2.a", R"(invalid version "1.2.a" (expected MAJOR.MINOR.PATCH))"},
      {"1.2.3-beta", R"(invalid version "1.2.3-beta" (expected MAJOR.MINOR.PATCH))"},
      {"v1.2.3", R"(invalid version "v1.2.3" (expected MAJOR.MINOR.PATCH))"},
      {"1.2.\xd9\xa3", "invalid version \"1.2.\xd9\xa3\" (expected MAJOR.MINOR.PATCH)"},  // Arabic-Indic 3
      {"1.2\n", R"(invalid version "1.2\n" (expected MAJOR.MINOR.PATCH))"},
      {"1.\"2\".3", R"(invalid version "1.\"2\".3" (expected MAJOR.MINOR.PATCH))"},
      {std::string("1.2.3\0", 6), R"(invalid version "1.2.3\0" (expected MAJOR.MINOR.PATCH))"},
  };
  for (const auto& row : rows) {
    auto v = parse_version(row.text);
    ASSERT_FALSE(v.has_value()) << row.text;
    EXPECT_EQ(v.error().kind, ReleaseError::Kind::InvalidVersion);
    EXPECT_EQ(v.error().message(), row.message) << row.text;
  }
}

TEST(Version, LongTextIsClippedTo40Characters) {
  const std::string text(100, '7');
  auto v = parse_version(text);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().text, std::string(40, '7'));
  EXPECT_EQ(v.error().message(), "invalid version \"" + std::string(40, '7') + "\" (expected MAJOR.MINOR.PATCH)");

  // Characters, not bytes: 50 two-byte letters are cut after 40 letters (80 bytes).
  std::string cyrillic;
  for (int i = 0; i < 50; ++i) cyrillic += "\xd0\x96";
  auto w = parse_version(cyrillic);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().text, cyrillic.substr(0, 80));
}

TEST(Version, Order) {
  auto v = [](const char* text) { return *parse_version(text); };
  EXPECT_GT(v("1.10.0"), v("1.9.0"));
  EXPECT_GT(v("1.10.0"), v("1.9.9"));
  EXPECT_GT(v("2.0.0"), v("1.99.99"));
  EXPECT_GT(v("2.0.0"), v("1.4294967295.4294967295"));
  EXPECT_EQ(v("1.2.3"), v("1.2.3"));
  EXPECT_LT(v("1.2.3"), v("1.2.4"));
  EXPECT_LT(v("0.0.0"), v("0.0.1"));
  EXPECT_NE(v("1.2.3"), v("3.2.1"));
  EXPECT_EQ(v("0.0.0"), Version{});
}

TEST(Version, DisplayOfAnyValue) {
  EXPECT_EQ((Version{0, 0, 0}).to_string(), "0.0.0");
  EXPECT_EQ((Version{4294967295u, 0, 12}).to_string(), "4294967295.0.12");
}

}  // namespace
