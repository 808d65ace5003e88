/*
 * Checks validate_manifest on manifests that were already read successfully, along with the
 * channel-name, install-path and timestamp helpers it relies on. Each ManifestRules row takes a
 * fresh copy of the golden manifest and applies one change through its lambda. It then expects the
 * message of the first rule that fails. Rows that introduce several faults at once fix the order
 * in which rules are checked. Separate tests cover validate_channel_name,
 * install_path::validate_install_path with every refusal reason, and timestamp parsing and
 * formatting.
 */
#include <gtest/gtest.h>

#include <functional>

#include "manifest_test_data.hpp"
#include "release_manifest/install_path.hpp"
#include "release_manifest/manifest.hpp"
#include "release_manifest/timestamp.hpp"

namespace release_manifest::manifest {
namespace {

// EXPECT_TRUE marks the test as failed if the golden text does not read. The function still
// returns a default Manifest so the caller never dereferences an empty result.
Manifest golden() {
  auto manifest = Manifest::from_json_value(release_test::parse(release_test::kGoldenManifest));
  EXPECT_TRUE(manifest.has_value());
  return manifest ? *manifest : Manifest{};
}

// "ok" when every rule passes; otherwise the message of the first rule that failed.
std::string rule_error(const Manifest& manifest) {
  auto ok = validate_manifest(manifest);
  return ok ? "ok" : ok.error().message();
}

// Size 1 and a default sha256 are used because only the path and the exec flag matter to the rules
// tested here.
FileEntry file(std::string path, bool exec = false) { return FileEntry{std::move(path), 1, {}, exec}; }

// name becomes the gtest parameter name through the lambda at the end of the instantiation, so
// each name must be unique and made of identifier characters.
struct RuleRow {
  const char* name;
  std::function<void(Manifest&)> change;
  std::string message;
};

class ManifestRules : public ::testing::TestWithParam<RuleRow> {};

// Each row gets its own copy of the golden manifest, so changes never leak from one row into the
// next.
TEST_P(ManifestRules, FirstFailingRule) {
  Manifest manifest = golden();
  GetParam().change(manifest);
  EXPECT_EQ(rule_error(manifest), GetParam().message);
}

// Exactly the 64-character product limit. Appending "é" (two UTF-8 bytes) makes 65 characters and
// fails, which shows the limit counts characters, not bytes.
const std::string kProduct64(64, 'p');

// Each row covers one rule, in the order validate_manifest checks them. A tab and a UTF-8 C1
// control character in product are both refused. created must use a T separator. With 20001 files,
// the count is refused before the empty paths added by resize are looked at. Path errors come from
// the install-path validator and keep its own message prefix.
INSTANTIATE_TEST_SUITE_P(
    Rows, ManifestRules,
    ::testing::Values(
        RuleRow{"golden", [](Manifest&) {}, "ok"},
        RuleRow{"format2_wins_over_everything",
                [](Manifest& m) {
                  // Format 2 is reported even though the channel and the empty file list are also
                  // invalid, so the format is checked before any other rule.
                  m.format = 2;
                  m.channel = "Beta";
                  m.files.clear();
                },
                "invalid manifest: unsupported manifest format 2 (this build understands 1)"},
        RuleRow{"product64", [](Manifest& m) { m.product = kProduct64; }, "ok"},
        RuleRow{"product65", [](Manifest& m) { m.product = kProduct64 + "é"; },
                "invalid manifest: product must be at most 64 characters without control characters"},
        RuleRow{"product_c1", [](Manifest& m) { m.product = "a\xC2\x85"; },
                "invalid manifest: product must be at most 64 characters without control characters"},
        RuleRow{"product_tab", [](Manifest& m) { m.product = "a\tb"; },
                "invalid manifest: product must be at most 64 characters without control characters"},
        RuleRow{"channel", [](Manifest& m) { m.channel = "Beta"; },
                R"(invalid manifest: channel "Beta" must match [a-z0-9][a-z0-9-]{0,31})"},
        RuleRow{"created", [](Manifest& m) { m.created = "2024-05-01 12:00:00Z"; },
                R"(invalid manifest: created "2024-05-01 12:00:00Z" is not YYYY-MM-DDTHH:MM:SSZ)"},
        RuleRow{"no_files", [](Manifest& m) { m.files.clear(); }, "invalid manifest: no files"},
        RuleRow{"too_many_files", [](Manifest& m) { m.files.resize(20001); },
                "invalid manifest: too many files (max 20000)"},
        RuleRow{"bad_path", [](Manifest& m) { m.files[0].path = "a//b"; },
                R"(invalid install path "a//b": empty component (`//` or trailing `/`))"},
        RuleRow{"unsorted",
                [](Manifest& m) {
                  // Order is by bytes. "a" sorts before "a/b", so listing "a/b" first breaks the
                  // strictly ascending order.
                  m.files = {file("a/b"), file("a")};
                },
                R"(invalid manifest: files must be sorted by path without duplicates ("a/b" then "a"))"},
        RuleRow{"duplicate",
                [](Manifest& m) {
                  // Equal neighbours also break the strict order, so duplicates get the same
                  // message.
                  m.files = {file("a"), file("a")};
                },
                R"(invalid manifest: files must be sorted by path without duplicates ("a" then "a"))"},
        RuleRow{"case_collision",
                [](Manifest& m) {
                  // 'D' sorts before 'd', so the pair passes the order check. The case-insensitive
                  // collision check then names the later path.
                  m.files = {file("Data.pak"), file("data.pak")};
                },
                R"(invalid manifest: "data.pak" collides with another path on a case-insensitive filesystem)"},
        RuleRow{"nested_case",
                [](Manifest& m) {
                  // The parent is matched after lowercasing, and the message shows it in that
                  // lowercased form, "data", not "Data".
                  m.files = {file("Data"), file("data/x.pak")};
                },
                R"(invalid manifest: "data/x.pak" is inside "data", which is also a file)"},
        RuleRow{"nested_longest_first",
                [](Manifest& m) {
                  // Only the first conflict found is reported, "a/b" inside "a"; the deeper
                  // "a/b/c" is not mentioned.
                  m.files = {file("a"), file("a/b"), file("a/b/c")};
                },
                R"(invalid manifest: "a/b" is inside "a", which is also a file)"},
        RuleRow{"nested_below_shared_folders",
                [](Manifest& m) {
                  // The shared folder "a/b" is not a file itself, so only "a/b/d/e" under the file
                  // "a/b/d" fails.
                  m.files = {file("a/b/c"), file("a/b/d"), file("a/b/d/e")};
                },
                R"(invalid manifest: "a/b/d/e" is inside "a/b/d", which is also a file)"},
        RuleRow{"nested_in_later_file",
                [](Manifest& m) {
                  // 'X' sorts before 'x', so the nested path comes before its parent and is still
                  // caught. The message keeps "X/a/b" as written but shows the parent in
                  // lowercase.
                  m.files = {file("X/a/b"), file("x/a")};
                },
                R"(invalid manifest: "X/a/b" is inside "x/a", which is also a file)"},
        RuleRow{"unsorted_before_nested",
                [](Manifest& m) {
                  // 'Z' sorts before 'a', so the order check fails. It is reported even though
                  // "a/b" inside "a" is also a fault, which shows order is checked before nesting.
                  m.files = {file("a"), file("a/b"), file("Z")};
                },
                R"(invalid manifest: files must be sorted by path without duplicates ("a/b" then "Z"))"},
        RuleRow{"launcher_bad_path", [](Manifest& m) { m.launcher.path = "con"; },
                R"(invalid install path "con": reserved Windows device name)"},
        RuleRow{"launcher_not_bare", [](Manifest& m) { m.launcher.path = "bin/start.exe"; },
                "invalid manifest: launcher.path must be a bare file name"},
        RuleRow{"launcher_collides", [](Manifest& m) { m.launcher.path = "Game.exe"; },
                R"(invalid manifest: launcher.path "Game.exe" collides with a client file)"},
        RuleRow{"min_equal", [](Manifest& m) { m.min_launcher_version = m.launcher.version; }, "ok"},
        RuleRow{"min_newer",
                [](Manifest& m) {
                  // A minimum equal to the shipped launcher version passes, as the min_equal row
                  // shows; one patch level above it fails.
                  m.min_launcher_version = Version{1, 4, 1};
                },
                "invalid manifest: min_launcher_version 1.4.1 is newer than the shipped launcher 1.4.0"},
        RuleRow{"client_exe_case", [](Manifest& m) { m.client_exe = "Game.exe"; },
                R"(invalid manifest: client_exe "Game.exe" is not one of the files)"},
        RuleRow{"client_exe_not_exec", [](Manifest& m) { m.client_exe = "data/a.pak"; },
                "invalid manifest: client_exe is not marked exec"},
        RuleRow{"too_many_news", [](Manifest& m) { m.news.resize(33); },
                "invalid manifest: too many news items (max 32)"},
        RuleRow{"news_date", [](Manifest& m) { m.news[0].date = "2024-1-01"; },
                R"(invalid manifest: news date "2024-1-01" is not YYYY-MM-DD)"},
        RuleRow{"news_blank_title", [](Manifest& m) { m.news[0].title = " \xE3\x80\x80 "; },
                "invalid manifest: news title must be 1..=120 characters"},
        RuleRow{"news_empty_title", [](Manifest& m) { m.news[0].title = ""; },
                "invalid manifest: news title must be 1..=120 characters"},
        RuleRow{"news_title_121", [](Manifest& m) { m.news[0].title = std::string(121, 't'); },
                "invalid manifest: news title must be 1..=120 characters"},
        RuleRow{"news_body_2001", [](Manifest& m) { m.news[0].body = std::string(2001, 'b'); },
                "invalid manifest: news body must be at most 2000 characters"},
        RuleRow{"news_cr", [](Manifest& m) { m.news[0].body = "a\r\nb"; },
                "invalid manifest: news text contains control characters"},
        RuleRow{"nine_translations",
                [](Manifest& m) {
                  // Together with the golden "ru" entry this makes ten translations, over the
                  // limit of 8. The count is checked before the language codes, so the invalid
                  // codes "AA" and the one-letter ones are never reported.
                  for (const char* code : {"AA", "b", "c", "d", "e", "f", "g", "h", "i"}) {
                    m.news[0].l10n[code] = NewsText{"t", "b"};
                  }
                },
                "invalid manifest: too many news translations (max 8)"},
        RuleRow{"language_upper",
                [](Manifest& m) {
                  // With "ru" there are only two translations, under the count limit, so the
                  // language-code rule is the one that fires.
                  m.news[0].l10n["EN"] = NewsText{"t", "b"};
                },
                R"(invalid manifest: news language "EN" must be two lowercase letters)"},
        RuleRow{"translation_body", [](Manifest& m) { m.news[0].l10n["ru"].body = std::string(2001, 'b'); },
                "invalid manifest: news (ru) body must be at most 2000 characters"}),
    [](const ::testing::TestParamInfo<RuleRow>& info) { return info.param.name; });

TEST(ChannelName, Rule) {
  // "abcdefghijklmnopqrstuvwxyz012345" is 26 + 6 = 32 characters, the longest name allowed; adding
  // one more character makes it fail below.
  for (std::string_view ok : {"stable", "0", "beta-2", "abcdefghijklmnopqrstuvwxyz012345"}) {
    EXPECT_TRUE(validate_channel_name(ok).has_value()) << ok;
  }
  for (std::string_view bad : {"-beta", "Beta", "", "abcdefghijklmnopqrstuvwxyz0123456", "a b"}) {
    EXPECT_FALSE(validate_channel_name(bad).has_value()) << bad;
  }
  // The message quotes only the first 40 of the 50 characters.
  EXPECT_EQ(validate_channel_name(std::string(50, 'X')).error().message(),
            "invalid manifest: channel \"" + std::string(40, 'X') + "\" must match [a-z0-9][a-z0-9-]{0,31}");
  EXPECT_EQ(validate_channel_name("a\x1b[31m").error().message(),
            R"(invalid manifest: channel "a\u{1b}[31m" must match [a-z0-9][a-z0-9-]{0,31})");
}

// A path and its expected refusal reason.
struct PathRow {
  std::string path;
  std::string reason;  // empty: accepted
};

// Rules shown by the rows: at most 200 characters in the whole path, 64 per component and 8
// components. Device names such as con or lpt1 are refused in any case, with any extension and in
// any component, but longer names such as "console" and "COM10" pass. "CONIN$" fails on its '$'
// before the device-name check. Components are checked left to right: a ninth component fails on
// depth even when it is empty, while an empty eighth component fails on emptiness.
TEST(InstallPath, Reasons) {
  const std::vector<PathRow> rows = {
      {"a/b/c.txt", ""},
      {"a/b/c/d/e/f/g/h", ""},
      {"COM10", ""},
      {".con", ""},
      {"console", ""},
      {"", "empty"},
      {std::string(201, 'a'), "too long"},
      {"/a", "absolute"},
      {"a//b", "empty component (`//` or trailing `/`)"},
      {"a/", "empty component (`//` or trailing `/`)"},
      {"a/./b", "`.` or `..` component"},
      {"../a", "`.` or `..` component"},
      {"a/b.", "component ends with `.`"},
      {"a b", "space"},
      {"c:x", "colon (drive letter / alternate data stream)"},
      {"a\\b", "backslash"},
      {"\xC3\xA9", "non-ASCII character"},
      {"a*b", "character outside [A-Za-z0-9._+-]"},
      {"a\x01", "control character"},
      {"a\x7f", "control character"},
      {"a/b/c/d/e/f/g/h/i", "too deep"},
      {"a/b/c/d/e/f/g/h//", "too deep"},
      {"a/b/c/d/e/f/g//i", "empty component (`//` or trailing `/`)"},
      {std::string(65, 'a'), "component too long"},
      {"CONIN$", "character outside [A-Za-z0-9._+-]"},
      {"con", "reserved Windows device name"},
      {"Con.txt", "reserved Windows device name"},
      {"x/lpt1.log", "reserved Windows device name"},
      {"COM9.tar.gz", "reserved Windows device name"},
  };
  for (const PathRow& row : rows) {
    auto ok = install_path::validate_install_path(row.path);
    if (row.reason.empty()) {
      EXPECT_TRUE(ok.has_value()) << row.path;
    } else {
      ASSERT_FALSE(ok.has_value()) << row.path;
      EXPECT_EQ(ok.error().message(), "invalid install path " + quote_text(row.path) + ": " + row.reason);
    }
  }
  // The message shows at most 208 characters of the path.
  const std::string long_path(300, 'a');
  EXPECT_EQ(install_path::validate_install_path(long_path).error().message(),
            "invalid install path \"" + std::string(208, 'a') + "\": too long");
  // Only ASCII letters are lowered; the UTF-8 bytes of the non-ASCII letter are left unchanged.
  EXPECT_EQ(install_path::ascii_lowercase("AbC/\xC3\x89"), "abc/\xC3\x89");
}

TEST(Timestamp, Shapes) {
  // Seconds may reach 60 but not 61. The T separator and a single uppercase Z at the end are
  // required. Hours stop at 23, and months and days outside their ranges are refused.
  for (std::string_view ok : {"2024-12-31T23:59:60Z", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
    EXPECT_TRUE(timestamp::is_timestamp(ok)) << ok;
  }
  for (std::string_view bad : {"2024-12-31T24:00:00Z", "2024-12-31T23:59:59z", "2024-12-31 23:59:59Z",
                               "2024-13-01T00:00:00Z", "2024-12-00T00:00:00Z", "2024-12-31T23:60:00Z",
                               "2024-12-31T23:59:61Z", "2024-12-31T23:59:59", "2024-12-31T23:59:59ZZ"}) {
    EXPECT_FALSE(timestamp::is_timestamp(bad)) << bad;
  }
  // Day 31 is accepted in month 02, so is_date checks the day only against 01..31 and not against
  // the length of the month.
  EXPECT_TRUE(timestamp::is_date("2023-02-31"));
  EXPECT_FALSE(timestamp::is_date("2023-13-01"));
  EXPECT_FALSE(timestamp::is_date("2023-1-01"));
  EXPECT_FALSE(timestamp::is_date("2023-01-32"));
}

TEST(Timestamp, FromUnixSecondsIsClampedToFourDigitYears) {
  // Negative input is clamped to the Unix epoch.
  EXPECT_EQ(timestamp::timestamp_from_unix_seconds(-5), "1970-01-01T00:00:00Z");
  EXPECT_EQ(timestamp::timestamp_from_unix_seconds(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(timestamp::timestamp_from_unix_seconds(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(timestamp::timestamp_from_unix_seconds(1735689599), "2024-12-31T23:59:59Z");
  // 253402300799 is the last second that still has a four-digit year. Any later value, up to
  // INT64_MAX, is clamped to that same text.
  EXPECT_EQ(timestamp::timestamp_from_unix_seconds(253402300799), "9999-12-31T23:59:59Z");
  EXPECT_EQ(timestamp::timestamp_from_unix_seconds(253402300800), "9999-12-31T23:59:59Z");
  EXPECT_EQ(timestamp::timestamp_from_unix_seconds(INT64_MAX), "9999-12-31T23:59:59Z");
  // The fixed-width format sorts in time order, so a plain string comparison works as a lower
  // bound on the current time.
  const std::string now = timestamp::utc_now_text();
  EXPECT_TRUE(timestamp::is_timestamp(now)) << now;
  EXPECT_GT(now, "2024-01-01T00:00:00Z");
}

}  // namespace
}  // namespace release_manifest::manifest
