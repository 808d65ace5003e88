/*
 * Tests the on-disk install state: the exact JSON that manifest_text and index_text write, the
 * strict readers parse_manifest_text and parse_index_text, the file helpers around them, and
 * save_install_state. Text tests compare whole strings, and file tests compare the bytes on disk
 * with the same expected strings. The reader tables start from one accepted text and change it in
 * one spot with replace_once, so each case isolates a single rule. Failed saves are forced by
 * putting a directory where a file must be renamed, and the test then checks which of index.json
 * and installed.json changed.
 */
#include "engine/state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fs_fixture.hpp"
#include "manifest_fixture.hpp"
#include "platform/fs.hpp"
#include "release_manifest/digest.hpp"

namespace launcher::state {
namespace {

namespace fs = std::filesystem;
using launcher::testing::digest_of;
using launcher::testing::example_manifest;
using launcher::testing::file_entry;
using launcher::testing::manifest_with;
using launcher::testing::read_file;
using launcher::testing::TempDir;
using launcher::testing::write_file;

// Each digest is 64 identical hex characters, so the expected text can be spliced together by
// concatenation; the reader cases later swap kCc for an upper-case copy.
const std::string k11 = std::string(64, '1');
const std::string k22 = std::string(64, '2');
const std::string kCc = std::string(64, 'c');

// Byte-for-byte what manifest_text writes for example(): two-space indent, a fixed key order,
// Cyrillic translation text kept as raw UTF-8, and no newline after the closing brace; the second
// file carries no exec key.
const std::string kExampleText = R"({
  "product": "Example",
  "format": 1,
  "version": "1.2.0",
  "channel": "stable",
  "created": "2025-03-01T12:00:00Z",
  "files": [
    {
      "path": "bin/game.exe",
      "size": 1048576,
      "sha256": ")" + k11 + R"(",
      "exec": true
    },
    {
      "path": "data/base.pak",
      "size": 734003,
      "sha256": ")" + k22 + R"("
    }
  ],
  "launcher": {
    "path": "start.exe",
    "size": 5242880,
    "sha256": ")" + kCc + R"(",
    "version": "0.4.0"
  },
  "client_exe": "bin/game.exe",
  "news": [
    {
      "date": "2025-03-01",
      "title": "Patch 1.2",
      "body": "New map.\nFixes.",
      "l10n": {
        "ru": {
          "title": "Патч 1.2",
          "body": "Новая карта.\nИсправления."
        }
      }
    }
  ],
  "min_launcher_version": "0.4.0"
})";

// The example's digests are the bytes 0x11, 0x22 and 0xcc, written "1111...", "2222..." and "cccc...".
Manifest example() { return example_manifest(); }

// After product and news are emptied, the product key disappears completely (the text now opens
// with format), while an empty news list is still written as "[]" just before
// min_launcher_version.
TEST(StoredManifest, WrittenFormIsExact) {
  Manifest m = example();
  EXPECT_EQ(manifest_text(m), kExampleText);

  m.product.clear();
  m.news.clear();
  const std::string text = manifest_text(m);
  EXPECT_TRUE(text.starts_with("{\n  \"format\": 1,\n")) << text;
  EXPECT_NE(text.find("\n  \"news\": [],\n  \"min_launcher_version\": \"0.4.0\"\n}"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');
}

TEST(StoredManifest, StringsEscapeControlsAndKeepUtf8) {
  Manifest m = example();
  m.news[0].body = "q\"b\\s/\x01\x7f\t\r\f\b\xD1\x8F";
  const std::string text = manifest_text(m);
  EXPECT_NE(text.find(R"("body": "q\"b\\s/\u0001)"
                      "\x7f"
                      R"(\t\r\f\b)"
                      "\xD1\x8F\""),
            std::string::npos)
      << text;
}

// "de" is inserted after "ru" exists, yet it is written first, so translations follow the order of
// their language codes, not the order in which they were added.
TEST(StoredManifest, TranslationsAreWrittenInCodeOrder) {
  Manifest m = example();
  m.news[0].l10n["de"] = {.title = "T", .body = "B"};
  const std::string text = manifest_text(m);
  EXPECT_LT(text.find("\"de\": {"), text.find("\"ru\": {"));
}

// write_manifest_file goes through installed.json.tmp, which must be gone once the write succeeds.
TEST(StoredManifest, RoundTripsThroughTheFile) {
  TempDir dir;
  const fs::path path = dir.path() / "installed.json";
  const Manifest m = example();
  ASSERT_TRUE(write_manifest_file(path, m));
  EXPECT_EQ(read_file(path), kExampleText);
  EXPECT_FALSE(fs::exists(dir.path() / "installed.json.tmp"));
  EXPECT_EQ(read_manifest_file(path), m);

  // A manifest without product and news round-trips too, so keys that are left unwritten read back
  // as empty values.
  Manifest plain = m;
  plain.product.clear();
  plain.news.clear();
  plain.files[0].exec = true;
  ASSERT_TRUE(write_manifest_file(path, plain));
  EXPECT_EQ(read_manifest_file(path), plain);
}

// Replaces only the first match; if the pattern is missing, the current test fails but the text
// comes back unchanged, so a bad case shows up as a failure and does not crash the test.
std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The table pins the reader's rules. Compact layout and trailing white space are accepted, and
// unknown keys are accepted even with nested values, but the same unknown key given twice is
// refused. Known keys repeated at any level are refused. A BOM, a stray byte or a null after the
// value, format 2, an upper-case digest or 100000 nested arrays are refused. "files out of order"
// renames the first file to zz.exe so it sorts after data/base.pak, and it moves client_exe along
// so that only the order is wrong.
TEST(StoredManifest, ReaderAcceptsAndRefuses) {
  const Manifest m = example();
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"as written", kExampleText, true},
      {"compact layout",
       R"({"format":1,"version":"1.2.0","channel":"stable","created":"2025-03-01T12:00:00Z",)"
       R"("files":[{"path":"bin/game.exe","size":1048576,"sha256":")" +
           k11 + R"(","exec":true},{"path":"data/base.pak","size":734003,"sha256":")" + k22 +
           R"("}],"launcher":{"path":"start.exe","size":5242880,"sha256":")" + kCc +
           R"(","version":"0.4.0"},"client_exe":"bin/game.exe","min_launcher_version":"0.4.0"})",
       true},
      {"trailing white space", kExampleText + " \n\r\t\n", true},
      {"unknown key", replace_once(kExampleText, "\"format\": 1,", "\"format\": 1, \"extra\": [1, {\"x\": 2}],"), true},
      {"unknown key given twice", replace_once(kExampleText, "\"format\": 1,", "\"format\": 1, \"x\": 1, \"x\": 2,"),
       false},
      {"byte-order mark", "\xEF\xBB\xBF" + kExampleText, false},
      {"trailing byte", kExampleText + "x", false},
      {"trailing null", kExampleText + std::string(1, '\0'), false},
      {"version twice", replace_once(kExampleText, "\"format\": 1,", "\"format\": 1, \"version\": \"1.2.0\","), false},
      {"file entry key twice", replace_once(kExampleText, "\"size\": 734003,", "\"size\": 734003, \"size\": 734003,"),
       false},
      {"launcher key twice",
       replace_once(kExampleText, "\"path\": \"start.exe\",", "\"path\": \"start.exe\", \"path\": \"start.exe\","),
       false},
      {"news key twice",
       replace_once(kExampleText, "\"date\": \"2025-03-01\",", "\"date\": \"2025-03-01\", \"date\": \"2025-03-01\","),
       false},
      {"translation key twice",
       replace_once(kExampleText, "\"title\": \"Патч 1.2\",", "\"title\": \"Патч 1.2\", \"title\": \"Патч 1.2\","),
       false},
      {"format 2", replace_once(kExampleText, "\"format\": 1", "\"format\": 2"), false},
      {"files out of order",
       replace_once(replace_once(kExampleText, "bin/game.exe\",\n      \"size\"", "zz.exe\",\n      \"size\""),
                    "\"client_exe\": \"bin/game.exe\"", "\"client_exe\": \"zz.exe\""),
       false},
      {"client_exe not listed",
       replace_once(kExampleText, "\"client_exe\": \"bin/game.exe\"", "\"client_exe\": \"x.exe\""), false},
      {"version not a string", replace_once(kExampleText, "\"version\": \"1.2.0\"", "\"version\": 120"), false},
      {"upper-case digest", replace_once(kExampleText, kCc, std::string(64, 'C')), false},
      {"a record as an array", "[1]", false},
      {"empty file", "", false},
      {"deep nesting",
       replace_once(kExampleText, "\"format\": 1,", "\"format\": 1, \"deep\": " + std::string(100000, '[') + ","),
       false},
  };
  // Only acceptance is checked here; the parsed content of one accepted case is compared below.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_manifest_text(c.text).has_value(), c.accepted) << c.name;
  }
  // cases[1] must stay the compact layout; it omits product and news, so it parses to the example
  // with those fields empty.
  EXPECT_EQ(parse_manifest_text(cases[1].text), [&] {
    Manifest compact = m;
    compact.product.clear();
    compact.news.clear();
    return compact;
  }());
}

// Two "ru" entries in one l10n object are not refused like other repeated keys: the later one, the
// original translation, replaces the inserted "old" one.
TEST(StoredManifest, RepeatedLanguageCodeTakesTheLaterTranslation) {
  const std::string text =
      replace_once(kExampleText, "\"l10n\": {", R"("l10n": {"ru": {"title": "old", "body": "old"},)");
  const auto read = parse_manifest_text(text);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->news[0].l10n.at("ru").title, "Патч 1.2");
}

// A missing path and a directory both read as no manifest, not as an error.
TEST(StoredManifest, UnreadablePathsReadAsAbsent) {
  TempDir dir;
  EXPECT_FALSE(read_manifest_file(dir.path() / "missing.json"));
  fs::create_directory(dir.path() / "folder.json");
  EXPECT_FALSE(read_manifest_file(dir.path() / "folder.json"));
}

// ---- saving the install state ----

TEST(SaveInstallState, PrunesTheIndexByExactPathAndWritesIndexFirst) {
  // Pruning compares paths exactly: "Data/A.pak" differs from the release's "data/a.pak" only in
  // case and is dropped, as is "gone.pak", which the release does not list. The pruned index is
  // kept in memory and is also what index.json holds.
  TempDir dir;
  const Manifest release = manifest_with({file_entry("data/a.pak", 3, digest_of(1))});
  HashIndex index;
  index.entries["Data/A.pak"] = {.size = 3, .mtime_ns = 5, .sha256 = digest_of(1)};
  index.entries["data/a.pak"] = {.size = 3, .mtime_ns = 6, .sha256 = digest_of(1)};
  index.entries["gone.pak"] = {.size = 1, .mtime_ns = 7, .sha256 = digest_of(2)};

  ASSERT_TRUE(save_install_state(dir.path(), release, index));
  ASSERT_EQ(index.entries.size(), 1u);
  EXPECT_TRUE(index.entries.contains("data/a.pak"));
  EXPECT_EQ(read_index(dir.path() / "index.json"), index);
  EXPECT_EQ(read_manifest_file(dir.path() / "installed.json"), release);
}

// Both halves rely on index.json being written before installed.json.
TEST(SaveInstallState, FailedWritesNameTheirFileAndKeepInstalledJson) {
  TempDir dir;
  const Manifest old_release = manifest_with({file_entry("old.pak", 1, digest_of(1))});
  const Manifest release = manifest_with({file_entry("new.pak", 1, digest_of(2))});
  ASSERT_TRUE(write_manifest_file(dir.path() / "installed.json", old_release));
  const std::string before = read_file(dir.path() / "installed.json");

  // A folder in the way of index.json makes its rename fail.
  fs::create_directories(dir.path() / "index.json" / "x");
  // An empty index is enough; the failure comes from the directory blocking the rename, not from
  // the content.
  HashIndex index;
  auto saved = save_install_state(dir.path(), release, index);
  ASSERT_FALSE(saved);
  const auto* error = std::get_if<updater::UpdateError::State>(&saved.error().value);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->path, dir.path() / "index.json");
  // The index write failed first, so installed.json still holds the old release byte for byte.
  EXPECT_EQ(read_file(dir.path() / "installed.json"), before);

  fs::remove_all(dir.path() / "index.json");
  fs::remove(dir.path() / "installed.json");
  // With index.json cleared, the directory now blocks installed.json, and the error names that
  // file.
  fs::create_directories(dir.path() / "installed.json" / "x");
  saved = save_install_state(dir.path(), release, index);
  ASSERT_FALSE(saved);
  error = std::get_if<updater::UpdateError::State>(&saved.error().value);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->path, dir.path() / "installed.json");
  // index.json was already written before installed.json failed, which shows the order of the two
  // writes.
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "index.json"));
}

// ---- the hash index ----

const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Compact form: no white space, version before entries, and entry fields in the order size,
// mtime_ns, sha256.
const std::string kOneEntry =
    R"({"version":1,"entries":{"data/empty.txt":{"size":0,"mtime_ns":1733932800123456700,"sha256":")" + kEmptySha +
    R"("}}})";

HashIndex one_entry_index() {
  HashIndex index;
  index.entries["data/empty.txt"] = {
      .size = 0, .mtime_ns = 1733932800123456700u, .sha256 = *release_manifest::digest::parse_sha256_hex(kEmptySha)};
  return index;
}

// All bits set; kMaxMtimeText below is this value in decimal, 2^128 - 1, so MtimeNs holds 128
// bits.
constexpr MtimeNs kMaxMtime = ~MtimeNs{0};
constexpr const char* kMaxMtimeText = "340282366920938463463374607431768211455";

// index_text always writes version 1 whatever the field holds. It sorts paths ("a..." before "b"),
// escapes them like manifest strings, and writes the largest u64 size and the largest mtime in
// full decimal. Parsing the text back gives the same index once version is set to 1.
TEST(HashIndexFile, WrittenFormIsExact) {
  EXPECT_EQ(index_text(HashIndex{}), R"({"version":1,"entries":{}})");
  EXPECT_EQ(index_text(one_entry_index()), kOneEntry);

  HashIndex odd;
  odd.version = 7;  // not consulted
  odd.entries["b"] = {.size = 18446744073709551615u, .mtime_ns = kMaxMtime, .sha256 = {}};
  odd.entries["a\"\\\n\x01/\xD0\xB6"] = {.size = 0, .mtime_ns = 0, .sha256 = {}};
  const std::string zeros(64, '0');
  EXPECT_EQ(index_text(odd), R"({"version":1,"entries":{"a\"\\\n\u0001/)"
                             "\xD0\xB6"
                             R"(":{"size":0,"mtime_ns":0,"sha256":")" +
                                 zeros + R"("},"b":{"size":18446744073709551615,"mtime_ns":)" + kMaxMtimeText +
                                 R"(,"sha256":")" + zeros + R"("}}})");
  auto back = parse_index_text(index_text(odd));
  ASSERT_TRUE(back);
  odd.version = 1;
  EXPECT_EQ(*back, odd);
}

// The index reader is looser about layout than the manifest reader. Any key order and white space
// are accepted, extra keys at either level are ignored, and an array form [version, {path: [size,
// mtime_ns, sha256]}] is accepted. A repeated path takes the later entry, but repeated fields are
// refused. Version must be the integer 1. mtime_ns must be plain digits without sign, fraction,
// exponent or leading zero, and at most 2^128 - 1. Counting the outer object, 127 nesting levels
// pass and 128 fail.
TEST(HashIndexFile, ReaderAcceptsAndRefuses) {
  const std::string sha = "\"" + kEmptySha + "\"";
  const std::string entry = R"({"size":0,"mtime_ns":1733932800123456700,"sha256":)" + sha + "}";
  auto wrap = [](const std::string& entries) {
    return R"({"version":1,"entries":{"data/empty.txt":)" + entries + "}}";
  };
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"as written", kOneEntry, true},
      {"keys in another order, white space",
       " \r\n\t{ \"entries\" : {\"data/empty.txt\": {\"sha256\": " + sha +
           ", \"mtime_ns\": 1733932800123456700, \"size\": 0}}, \"version\": 1 }\n ",
       true},
      {"extra keys",
       R"({"x":{"y":[1,2,{"z":null}]},"version":1,"entries":{"data/empty.txt":{"size":0,"q":1.5,)"
       R"("mtime_ns":1733932800123456700,"sha256":)" +
           sha + "}}}",
       true},
      {"array forms", R"([1,{"data/empty.txt":[0,1733932800123456700,)" + sha + "]}]", true},
      {"repeated path, later wins",
       R"({"version":1,"entries":{"data/empty.txt":{"size":9,"mtime_ns":1,"sha256":)" + sha +
           "},\"data/empty.txt\":" + entry + "}}",
       true},
      {"version 2", replace_once(kOneEntry, "\"version\":1", "\"version\":2"), false},
      {"version 1.0", replace_once(kOneEntry, "\"version\":1", "\"version\":1.0"), false},
      {"version twice", replace_once(kOneEntry, "\"version\":1", "\"version\":1,\"version\":1"), false},
      {"no version", replace_once(kOneEntry, "\"version\":1,", ""), false},
      {"no entries", R"({"version":1})", false},
      {"entries not an object", R"({"version":1,"entries":[]})", false},
      {"upper-case sha256",
       wrap(replace_once(entry, kEmptySha, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855")), false},
      {"short sha256", wrap(replace_once(entry, kEmptySha, kEmptySha.substr(1))), false},
      {"trailing comma", replace_once(kOneEntry, "}}}", "},}}"), false},
      {"text after the value", kOneEntry + "x", false},
      {"a second value", kOneEntry + "{}", false},
      {"size twice", wrap(replace_once(entry, "\"size\":0", "\"size\":0,\"size\":0")), false},
      {"missing size", wrap(replace_once(entry, "\"size\":0,", "")), false},
      {"negative size", wrap(replace_once(entry, "\"size\":0", "\"size\":-1")), false},
      {"size beyond u64", wrap(replace_once(entry, "\"size\":0", "\"size\":18446744073709551616")), false},
      {"mtime 2^128 - 1", wrap(replace_once(entry, "1733932800123456700", kMaxMtimeText)), true},
      {"mtime 2^128", wrap(replace_once(entry, "1733932800123456700", "340282366920938463463374607431768211456")),
       false},
      {"mtime negative", wrap(replace_once(entry, "1733932800123456700", "-1")), false},
      {"mtime fraction", wrap(replace_once(entry, "1733932800123456700", "1.5")), false},
      {"mtime exponent", wrap(replace_once(entry, "1733932800123456700", "1e3")), false},
      {"mtime string", wrap(replace_once(entry, "1733932800123456700", "\"1\"")), false},
      {"mtime leading zero", wrap(replace_once(entry, "1733932800123456700", "01")), false},
      {"entry array of two", R"([1,{"data/empty.txt":[0,1]}])", false},
      {"top array of three", R"([1,{},1])", false},
      {"126 levels inside", R"({"version":1,"entries":{},"x":)" + std::string(126, '[') + std::string(126, ']') + "}",
       true},
      {"127 levels inside", R"({"version":1,"entries":{},"x":)" + std::string(127, '[') + std::string(127, ']') + "}",
       false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_index_text(c.text).has_value(), c.accepted) << c.name;
  }
  // These indexes assume the table order: 0 is as written, 3 is the array form and 4 is the
  // repeated path whose later entry wins.
  EXPECT_EQ(parse_index_text(cases[0].text), one_entry_index());
  EXPECT_EQ(parse_index_text(cases[3].text), one_entry_index());
  EXPECT_EQ(parse_index_text(cases[4].text), one_entry_index());
}

// A missing file and an unsupported version both read as an empty index, so a stale index makes
// every file count as unindexed instead of failing the read.
TEST(HashIndexFile, ReadAndWriteThroughTheFile) {
  TempDir dir;
  const fs::path path = dir.path() / "index.json";
  EXPECT_EQ(read_index(path), HashIndex{});
  ASSERT_TRUE(write_index(one_entry_index(), path));
  EXPECT_EQ(read_file(path), kOneEntry);
  EXPECT_EQ(read_index(path), one_entry_index());
  write_file(path, replace_once(kOneEntry, "\"version\":1", "\"version\":2"));
  EXPECT_EQ(read_index(path), HashIndex{});
}

// mtime_ns is seconds times 10^9 plus nanoseconds: 1733932800 s and 123456700 ns give
// 1733932800123456700.
TEST(HashIndexFile, RecordInstalledFileTakesTheFileSystemsFacts) {
  TempDir dir;
  const fs::path file = dir.path() / "a.pak";
  write_file(file, "12345");
  launcher::testing::set_mtime(file, 1733932800, 123456700);

  const auto attributes = platform::read_target_attributes(file);
  ASSERT_TRUE(attributes.has_value());
  HashIndex index;
  record_installed_file(index, "Data/A.pak", *attributes, digest_of(7));
  ASSERT_TRUE(index.entries.contains("Data/A.pak"));
  EXPECT_EQ(index.entries["Data/A.pak"],
            (IndexEntry{.size = 5, .mtime_ns = 1733932800123456700u, .sha256 = digest_of(7)}));

  // A file installed again replaces its entry.
  record_installed_file(index, "Data/A.pak", platform::Attributes{.size = 3, .mtime_sec = 0, .mtime_nsec = 9},
                        digest_of(8));
  // 0 s and 9 ns give 9, and the new size and digest overwrite the old entry.
  EXPECT_EQ(index.entries["Data/A.pak"], (IndexEntry{.size = 3, .mtime_ns = 9, .sha256 = digest_of(8)}));
}

// Times before the epoch clamp to 0: -1 s plus 999999999 ns is -1 ns, which gives 0. INT64_MAX
// seconds overflow 64 bits once scaled but fit in 128, so mtime_text prints 9223372036854775807
// followed by 999999999.
TEST(HashIndexFile, MtimeKeepsItsFullRange) {
  EXPECT_EQ(mtime_ns(platform::Attributes{.mtime_sec = -1, .mtime_nsec = 999999999}), 0u);
  EXPECT_EQ(mtime_ns(platform::Attributes{.mtime_sec = 0, .mtime_nsec = 5}), 5u);
  const MtimeNs big = mtime_ns(platform::Attributes{.mtime_sec = INT64_MAX, .mtime_nsec = 999999999});
  EXPECT_EQ(mtime_text(big), "9223372036854775807999999999");
  EXPECT_EQ(mtime_text(0), "0");
  EXPECT_EQ(mtime_text(kMaxMtime), kMaxMtimeText);
}

}  // namespace
}  // namespace launcher::state
