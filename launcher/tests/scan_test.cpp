#include "engine/scan.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "fs_fixture.hpp"
#include "manifest_fixture.hpp"
#include "release_manifest/digest.hpp"
#include "scan_fixture.hpp"

namespace launcher::scan {
namespace {

namespace fs = std::filesystem;
using launcher::testing::file_entry;
using launcher::testing::set_mtime;
using launcher::testing::TempDir;
using launcher::testing::write_file;
using release_manifest::digest::sha256_bytes;
using release_manifest::manifest::FileEntry;

TEST_F(ScanTest, StatesTableAndProgress) {
  std::vector<FileEntry> files = {
      put("a/good.pak", "good"),
      file_entry("a/missing.pak", 3, sha256_bytes("abc")),
      put("long.pak", "12345"),
      file_entry("dir.pak", 0, sha256_bytes("")),
      file_entry("under/file.pak/x.pak", 0, sha256_bytes("")),
  };
  files[2].size = 4;  // one byte too long on disk
  fs::create_directories(client() / "dir.pak");
  write_file(client() / "under" / "file.pak", "");

  const auto states = scan(files);
  ASSERT_EQ(states.size(), files.size());
  EXPECT_EQ(states[0], LocalState{LocalState::Present{sha256_bytes("good")}});
  EXPECT_EQ(states[1], LocalState{LocalState::Missing{}});
  EXPECT_EQ(states[2], LocalState{LocalState::WrongSize{5}});
  EXPECT_EQ(states[3], LocalState{LocalState::Unusable{"not a regular file"}});
  EXPECT_EQ(states[4], LocalState{LocalState::Missing{}}) << "a file where a folder would be";

  ASSERT_EQ(calls_.size(), files.size() + 1);
  EXPECT_EQ(calls_.front(), Call(0, 5, "a/good.pak"));
  EXPECT_EQ(calls_[4], Call(4, 5, "under/file.pak/x.pak"));
  EXPECT_EQ(calls_.back(), Call(5, 5, ""));

  // Only the hashed file got an entry.
  ASSERT_EQ(index_.entries.size(), 1u);
  EXPECT_EQ(index_.entries.at("a/good.pak"),
            (state::IndexEntry{.size = 4, .mtime_ns = 1733932800123456700u, .sha256 = sha256_bytes("good")}));
}

TEST_F(ScanTest, EmptyListCallsBackOnce) {
  EXPECT_TRUE(scan({}).empty());
  EXPECT_EQ(calls_, std::vector<Call>{Call(0, 0, "")});
}

TEST_F(ScanTest, MatchingIndexEntrySkipsHashingUnlessVerify) {
  const std::vector<FileEntry> files = {put("a.pak", "aaaa")};
  ASSERT_EQ(scan(files)[0], LocalState{LocalState::Present{sha256_bytes("aaaa")}});

  // Changed in place without touching the time: the index vouches for the old content.
  write_file(client() / "a.pak", "bbbb");
  set_mtime(client() / "a.pak", 1733932800, 123456700);
  EXPECT_EQ(scan(files)[0], LocalState{LocalState::Present{sha256_bytes("aaaa")}});
  EXPECT_EQ(scan(files, /*verify=*/true)[0], LocalState{LocalState::Present{sha256_bytes("bbbb")}});
  EXPECT_EQ(index_.entries.at("a.pak").sha256, sha256_bytes("bbbb"));

  // Another time: hashed again.
  write_file(client() / "a.pak", "cccc");
  set_mtime(client() / "a.pak", 1733932801, 0);
  EXPECT_EQ(scan(files)[0], LocalState{LocalState::Present{sha256_bytes("cccc")}});
}

TEST_F(ScanTest, TimeBefore1970IsNeverTrusted) {
  const std::vector<FileEntry> files = {put("old.pak", "aaaa", -100)};
  ASSERT_EQ(scan(files)[0], LocalState{LocalState::Present{sha256_bytes("aaaa")}});
  EXPECT_EQ(index_.entries.at("old.pak").mtime_ns, 0u);
  write_file(client() / "old.pak", "bbbb");
  set_mtime(client() / "old.pak", -100, 123456700);
  EXPECT_EQ(scan(files)[0], LocalState{LocalState::Present{sha256_bytes("bbbb")}});
}

TEST_F(ScanTest, IndexChangesOnlyForScannedPaths) {
  const std::vector<FileEntry> files = {put("a.pak", "aaaa"), put("gone.pak", "gggg"), put("long.pak", "1234")};
  index_.entries["not/listed.pak"] = {.size = 1, .mtime_ns = 1, .sha256 = {}};
  (void)scan(files);
  ASSERT_EQ(index_.entries.size(), 4u);
  const auto long_entry = index_.entries.at("long.pak");

  fs::remove(client() / "gone.pak");
  write_file(client() / "long.pak", "12345");
  (void)scan(files);
  EXPECT_FALSE(index_.entries.contains("gone.pak"));
  EXPECT_EQ(index_.entries.at("long.pak"), long_entry);  // wrong size: kept until an install replaces it
  EXPECT_TRUE(index_.entries.contains("not/listed.pak"));
}

// Many files, checked on several threads: the states, the calls and the index changes are those of a
// one-by-one scan. At each call the index holds the changes of the files before it and none of the
// files from it on.
TEST_F(ScanTest, ManyFilesKeepTheOrderOfAOneByOneScan) {
  constexpr std::size_t kCount = 300;
  std::vector<FileEntry> files;
  std::vector<LocalState> want;
  for (std::size_t i = 0; i < kCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02zu/f%03zu.pak", i / 50, i);
    const std::string content = "content of " + std::to_string(i) + std::string(i * 37 % 5000, 'x');
    switch (i % 4) {
      case 0:  // missing, with an entry of an earlier scan that goes
        files.push_back(file_entry(name, content.size(), sha256_bytes(content)));
        index_.entries[name] = {.size = content.size(), .mtime_ns = 1, .sha256 = {}};
        want.push_back(LocalState{LocalState::Missing{}});
        break;
      case 1:  // one byte too long
        files.push_back(put(name, content + "!"));
        files.back().size = content.size();
        want.push_back(LocalState{LocalState::WrongSize{content.size() + 1}});
        break;
      default:
        files.push_back(put(name, content));
        want.push_back(LocalState{LocalState::Present{sha256_bytes(content)}});
    }
  }
  for (const bool verify : {false, true}) {
    std::vector<std::string> out_of_order;
    std::size_t calls = 0;
    const auto check = [&](std::uint64_t done, std::uint64_t total, std::string_view path) {
      if (total != kCount || done != calls || path != (done < kCount ? files[done].path : "")) {
        out_of_order.push_back(std::to_string(calls) + ": " + std::to_string(done) + " " + std::string(path));
      }
      ++calls;
      if (verify || done == kCount) return;
      if (done > 0 && (done - 1) % 4 == 0 && index_.entries.contains(files[done - 1].path)) {
        out_of_order.push_back("entry of missing " + files[done - 1].path + " still there");
      }
      if (done % 4 >= 2 && index_.entries.contains(files[done].path)) {
        out_of_order.push_back("entry of " + files[done].path + " before its call");
      }
      if (done % 4 == 0 && !index_.entries.contains(files[done].path)) {
        out_of_order.push_back("entry of missing " + files[done].path + " gone before its call");
      }
    };
    const auto states = scan_files(client(), files, index_, verify, check);
    EXPECT_EQ(calls, kCount + 1);
    EXPECT_EQ(out_of_order, std::vector<std::string>{}) << "verify " << verify;
    EXPECT_EQ(states, want) << "verify " << verify;
    EXPECT_EQ(index_.entries.size(), kCount / 2);
    for (std::size_t i = 2; i < kCount; i += 4) {
      EXPECT_EQ(index_.entries.at(files[i].path).sha256, files[i].sha256);
    }
  }
}

TEST_F(ScanTest, ACallbackThatThrowsEndsTheScan) {
  std::vector<FileEntry> files;
  for (int i = 0; i < 100; ++i) files.push_back(put("f" + std::to_string(i), std::to_string(i)));
  std::size_t calls = 0;
  EXPECT_THROW((void)scan_files(client(), files, index_, true,
                                [&](std::uint64_t, std::uint64_t, std::string_view) {
                                  if (++calls == 40) throw std::runtime_error("stop");
                                }),
               std::runtime_error);
  EXPECT_EQ(calls, 40u);
}

TEST(StillPresent, AnythingAtThePathCounts) {
  TempDir dir;
  write_file(dir.path() / "f", "x");
  fs::create_directory(dir.path() / "d");
  EXPECT_TRUE(still_present(dir.path(), "f"));
  EXPECT_TRUE(still_present(dir.path(), "d"));
  EXPECT_FALSE(still_present(dir.path(), "g"));
  EXPECT_FALSE(still_present(dir.path(), "../f"));
}

}  // namespace
}  // namespace launcher::scan
