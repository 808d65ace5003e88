/*
 * Checks how Manifest, FileEntry and NewsItem are read from parsed JSON, and the exact error text
 * returned when a read fails. Most tests start from the canonical golden manifest, change or
 * remove one member with with_member, and then compare either the fields that were read or the
 * message. The parameterised rows fix each message word for word. They also fix which error wins
 * when several members are bad: present members are read in key order, and missing fields are
 * reported only after that. The last test works on records built in memory to cover text_for,
 * find_file and total_size.
 */
#include <gtest/gtest.h>

#include "manifest_test_data.hpp"
#include "release_manifest/manifest.hpp"

namespace release_manifest::manifest {
namespace {

using release_test::parse;
using release_test::with_member;

// Turns a read into one comparable string, "ok" on success or the error text, so a single row can
// expect either outcome.
std::string read_error(JsonValue value) {
  auto manifest = Manifest::from_json_value(std::move(value));
  return manifest ? "ok" : manifest.error().text();
}

TEST(ManifestReader, ReadsGoldenManifest) {
  auto manifest = Manifest::from_json_value(parse(release_test::kGoldenManifest));
  ASSERT_TRUE(manifest.has_value()) << manifest.error().text();
  EXPECT_EQ(manifest->product, "Tesmir Online");
  EXPECT_EQ(manifest->format, 1u);
  EXPECT_EQ(manifest->version, (Version{1, 4, 0}));
  ASSERT_EQ(manifest->files.size(), 2u);
  EXPECT_EQ(manifest->files[0].path, "data/a.pak");
  EXPECT_FALSE(manifest->files[0].exec);
  EXPECT_TRUE(manifest->files[1].exec);
  Sha256 all_bb;
  all_bb.fill(0xbb);
  EXPECT_EQ(manifest->files[1].sha256, all_bb);
  EXPECT_EQ(manifest->launcher.version, (Version{1, 4, 0}));
  EXPECT_EQ(manifest->min_launcher_version, (Version{1, 2, 0}));
  ASSERT_EQ(manifest->news.size(), 1u);
  EXPECT_EQ(manifest->news[0].l10n.at("ru").title, "Заголовок");
  // 15 is the sum of the two file sizes, 10 and 5; the launcher's size of 7 is not counted.
  EXPECT_EQ(manifest->total_size(), 15u);
}

TEST(ManifestReader, AbsentOptionalMembersTakeDefaults) {
  JsonValue value = parse(release_test::kGoldenManifest);
  // An empty value removes the member. The result shows that product and news are optional and
  // fall back to an empty string and an empty list.
  value = with_member(std::move(value), "product", "");
  value = with_member(std::move(value), "news", "");
  // Unknown top-level keys are ignored, and key lookup is case-sensitive, so "Product" does not
  // fill product.
  value = with_member(std::move(value), "Product", R"("x")");
  value = with_member(std::move(value), "comment", "5");
  auto manifest = Manifest::from_json_value(std::move(value));
  ASSERT_TRUE(manifest.has_value()) << manifest.error().text();
  EXPECT_EQ(manifest->product, "");
  EXPECT_TRUE(manifest->news.empty());
  // A news item without an l10n member reads with an empty translation map.
  auto item = NewsItem::from_json_value(parse(R"({"body":"b","date":"2024-01-01","title":"t"})"));
  ASSERT_TRUE(item.has_value());
  EXPECT_TRUE(item->l10n.empty());
}

// One table row: the member to change, the JSON text to put there, and the exact message expected
// from read_error.
struct MemberRow {
  const char* key;
  const char* value;  // JSON text; empty removes the member
  const char* message;
};

class ManifestMemberErrors : public ::testing::TestWithParam<MemberRow> {};

TEST_P(ManifestMemberErrors, ExactMessage) {
  const MemberRow& row = GetParam();
  EXPECT_EQ(read_error(with_member(parse(release_test::kGoldenManifest), row.key, row.value)), row.message);
}

// Reading "files":[] succeeds because an empty file list is refused later by validate_manifest,
// not by the reader. format is u32, so 4294967296 (2^32) is one past the largest value. A version
// must have exactly three parts with no leading zeros, so "01.2.3" fails. In the sha256 row, size
// -5 is also invalid, but sha256 sorts first and its error is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Rows, ManifestMemberErrors,
    ::testing::Values(MemberRow{"news", "null", "invalid type: null, expected a sequence"},
                      MemberRow{"format", "", "missing field `format`"},
                      MemberRow{"format", "4294967296", "invalid value: integer `4294967296`, expected u32"},
                      MemberRow{"format", "-1", "invalid value: integer `-1`, expected u32"},
                      MemberRow{"format", "1.0", "invalid type: floating point `1.0`, expected u32"},
                      MemberRow{"format", R"("1")", R"(invalid type: string "1", expected u32)"},
                      MemberRow{"version", R"("1.2")", R"(invalid version "1.2" (expected MAJOR.MINOR.PATCH))"},
                      MemberRow{"version", R"("01.2.3")", R"(invalid version "01.2.3" (expected MAJOR.MINOR.PATCH))"},
                      MemberRow{"version", "1", "invalid type: integer `1`, expected a string"},
                      MemberRow{"channel", "5", "invalid type: integer `5`, expected a string"},
                      MemberRow{"files", "{}", "invalid type: map, expected a sequence"},
                      MemberRow{"files", "[]", "ok"},
                      MemberRow{"files", R"([{"path":"a","size":1}])", "missing field `sha256`"},
                      MemberRow{
                          "files", R"([{"path":"a","size":-5,"sha256":"x"}])",
                          R"(invalid sha256 "x" (expected 64 lowercase hex digits))"},  // sha256 sorts before size
                      MemberRow{"launcher", R"("x")", R"(invalid type: string "x", expected struct LauncherEntry)"},
                      MemberRow{"launcher", "[]", "invalid type: sequence, expected struct LauncherEntry"},
                      MemberRow{"news", R"([{"body":"b","date":"d","l10n":[],"title":"t"}])",
                                "invalid type: sequence, expected a map"},
                      MemberRow{"news", R"([{"body":"b","date":"d","l10n":{"EN":{"title":"t"}},"title":"t"}])",
                                "missing field `body`"},
                      MemberRow{"news", "[5]", "invalid type: integer `5`, expected struct NewsItem"},
                      MemberRow{"product", "true", "invalid type: boolean `true`, expected a string"}));

struct FileRow {
  const char* file;
  const char* message;
};

class FileEntryErrors : public ::testing::TestWithParam<FileRow> {};

TEST_P(FileEntryErrors, ExactMessage) {
  auto entry = FileEntry::from_json_value(parse(GetParam().file));
  EXPECT_EQ(entry ? "ok" : entry.error().text(), GetParam().message);
}

// size is a u64, so 18446744073709551615 (2^64 - 1) is accepted. exec must be a JSON boolean; 1
// and "yes" are refused. sha256 must be lowercase hex, so the uppercase row fails. The first row
// lacks sha256, yet it reports the bad size, because missing fields are checked only after present
// members. A non-object document names struct FileEntry in its message.
INSTANTIATE_TEST_SUITE_P(
    Rows, FileEntryErrors,
    ::testing::Values(
        FileRow{R"({"path":"a","size":-5})", "invalid value: integer `-5`, expected u64"},
        FileRow{R"({"path":"a","size":"12"})", R"(invalid type: string "12", expected u64)"},
        FileRow{R"({"path":"a","sha256":")"
                "0000000000000000000000000000000000000000000000000000000000000000"
                R"(","size":18446744073709551615})",
                "ok"},
        FileRow{R"({"exec":"yes","path":"a"})", R"(invalid type: string "yes", expected a boolean)"},
        FileRow{R"({"exec":1,"path":"a"})", "invalid type: integer `1`, expected a boolean"},
        FileRow{R"({"path":"a","sha256":"0x1234","size":1})",
                R"(invalid sha256 "0x1234" (expected 64 lowercase hex digits))"},
        FileRow{
            R"({"path":"a","sha256":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","size":1})",
            R"(invalid sha256 "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" (expected 64 lowercase hex digits))"},
        FileRow{R"({"path":5,"size":-1})", "invalid type: integer `5`, expected a string"},  // key order
        FileRow{R"("x")", R"(invalid type: string "x", expected struct FileEntry)"},
        FileRow{R"([])", "invalid type: sequence, expected struct FileEntry"}));

// 2^64 does not fit a u64, so the parser yields a floating-point value. The expected text is built
// with canonical::format_float so that the test does not depend on how the number is printed.
TEST(ManifestReader, IntegerBeyondU64IsAFloat) {
  auto entry = FileEntry::from_json_value(parse(R"({"path":"a","size":18446744073709551616})"));
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().text(),
            "invalid type: floating point `" + canonical::format_float(18446744073709551616.0) + "`, expected u64");
}

TEST(ManifestReader, DocumentKindsAndFieldOrder) {
  // Any non-object top-level document fails with a type error that names struct Manifest.
  EXPECT_EQ(read_error(parse(R"("x")")), R"(invalid type: string "x", expected struct Manifest)");
  EXPECT_EQ(read_error(parse("7")), "invalid type: integer `7`, expected struct Manifest");
  EXPECT_EQ(read_error(parse("null")), "invalid type: null, expected struct Manifest");
  // Missing fields are looked for in declaration order, after every present member was read.
  JsonValue no_format = with_member(parse(release_test::kGoldenManifest), "format", "");
  EXPECT_EQ(read_error(with_member(no_format, "files", "")), "missing field `format`");
  EXPECT_EQ(read_error(with_member(no_format, "channel", "5")), "invalid type: integer `5`, expected a string");
  // Members are read in key order: `channel` before `version`.
  JsonValue both = with_member(parse(release_test::kGoldenManifest), "version", "7");
  EXPECT_EQ(read_error(with_member(both, "channel", "5")), "invalid type: integer `5`, expected a string");
}

// text_for returns the item's own title and body when no translation matches. The language match
// is exact, so "EN" does not find "en".
TEST(ManifestOperations, TextForFindFileTotalSize) {
  auto item = NewsItem::from_json_value(
      parse(R"({"body":"b","date":"2024-01-01","l10n":{"en":{"body":"eb","title":"et"}},"title":"t"})"));
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->text_for("ru").title, "t");
  EXPECT_EQ(item->text_for("ru").body, "b");
  EXPECT_EQ(item->text_for("en").title, "et");
  EXPECT_EQ(item->text_for("en").body, "eb");
  EXPECT_EQ(item->text_for("EN").title, "t");

  // FileEntry is built as {path, size, sha256, exec}. With duplicate paths, find_file returns the
  // first match, here the one with size 1. It also compares paths case-sensitively.
  std::vector<FileEntry> files = {{"game.exe", 1, {}, true}, {"game.exe", 2, {}, false}};
  EXPECT_EQ(find_file(files, "Game.exe"), nullptr);
  ASSERT_NE(find_file(files, "game.exe"), nullptr);
  EXPECT_EQ(find_file(files, "game.exe")->size, 1u);

  Manifest manifest;
  // A default Manifest has no files, so its total is 0.
  EXPECT_EQ(manifest.total_size(), 0u);
  // UINT64_MAX + 1 is expected to stay at UINT64_MAX instead of wrapping to 0.
  manifest.files = {{"a", UINT64_MAX, {}, false}, {"b", 1, {}, false}};
  EXPECT_EQ(manifest.total_size(), UINT64_MAX);
}

}  // namespace
}  // namespace release_manifest::manifest
