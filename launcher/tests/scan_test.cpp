#include "engine/scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "fs_fixture.hpp"
#include "manifest_fixture.hpp"
#include "release_manifest/digest.hpp"

namespace launcher::scan {
namespace {

namespace fs = std::filesystem;
using launcher::testing::file_entry;
using launcher::testing::TempDir;
using launcher::testing::write_file;
using release_manifest::digest::sha256_bytes;
using release_manifest::manifest::FileEntry;

using Call = std::tuple<std::uint64_t, std::uint64_t, std::string>;

void set_mtime(const fs::path& path, std::int64_t sec, long nsec) {
  timespec times[2] = {{.tv_sec = sec, .tv_nsec = nsec}, {.tv_sec = sec, .tv_nsec = nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class ScanTest : public ::testing::Test {
 protected:
  fs::path client() const { return dir_.path() / "client"; }
  void SetUp() override { fs::create_directories(client()); }

  // A file under client with `content` and a fixed modification time; its manifest entry.
  FileEntry put(const std::string& rel, const std::string& content, std::int64_t sec = 1733932800) {
    write_file(client() / rel, content);
    set_mtime(client() / rel, sec, 123456700);
    return file_entry(rel, content.size(), sha256_bytes(content));
  }

  std::vector<LocalState> scan(const std::vector<FileEntry>& files, bool verify = false) {
    calls_.clear();
    return scan_files(client(), files, index_, verify, [this](std::uint64_t done, std::uint64_t total, std::string_view path) {
      calls_.emplace_back(done, total, std::string(path));
    });
  }

  TempDir dir_;
  state::HashIndex index_;
  std::vector<Call> calls_;
};

TEST_F(ScanTest, StatesTableAndProgress) {
  std::vector<FileEntry> files = {
      put("a/good.pak", "good"),
      file_entry("a/missing.pak", 3, sha256_bytes("abc")),
      put("long.pak", "12345"),
      file_entry("dir.pak", 0, sha256_bytes("")),
      file_entry("fifo.pak", 0, sha256_bytes("")),
      file_entry("link.pak", 4, sha256_bytes("good")),
      file_entry("through/x.pak", 4, sha256_bytes("good")),
  };
  files[2].size = 4;  // one byte too long on disk
  fs::create_directories(client() / "dir.pak");
  ASSERT_EQ(::mkfifo((client() / "fifo.pak").c_str(), 0644), 0);
  fs::create_symlink(client() / "a" / "good.pak", client() / "link.pak");
  fs::create_directory_symlink(client() / "a", client() / "through");

  const auto states = scan(files);
  ASSERT_EQ(states.size(), files.size());
  EXPECT_EQ(states[0], LocalState{LocalState::Present{sha256_bytes("good")}});
  EXPECT_EQ(states[1], LocalState{LocalState::Missing{}});
  EXPECT_EQ(states[2], LocalState{LocalState::WrongSize{5}});
  EXPECT_EQ(states[3], LocalState{LocalState::Unusable{"not a regular file"}});
  EXPECT_EQ(states[4], LocalState{LocalState::Unusable{"not a regular file"}});
  EXPECT_EQ(states[5], LocalState{LocalState::Unusable{"not a regular file"}});
  const auto* through = std::get_if<LocalState::Unusable>(&states[6].value);
  ASSERT_NE(through, nullptr);
  EXPECT_EQ(through->reason,
            (client() / "through").string() + " goes through a link; refusing to write outside the install folder");

  ASSERT_EQ(calls_.size(), files.size() + 1);
  EXPECT_EQ(calls_.front(), Call(0, 7, "a/good.pak"));
  EXPECT_EQ(calls_[6], Call(6, 7, "through/x.pak"));
  EXPECT_EQ(calls_.back(), Call(7, 7, ""));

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

TEST_F(ScanTest, UnreadableFileIsUnusableAndKeepsItsEntry) {
  const std::vector<FileEntry> files = {put("locked.pak", "aaaa")};
  index_.entries["locked.pak"] = {.size = 4, .mtime_ns = 1, .sha256 = {}};
  ASSERT_EQ(::chmod((client() / "locked.pak").c_str(), 0), 0);
  // The folders stay searchable, so that only the open fails.
  fs::permissions(dir_.path(), fs::perms(0755));
  fs::permissions(client(), fs::perms(0755));
  const int code = launcher::testing::run_unprivileged([&] {
    const auto states = scan(files);
    const auto* unusable = std::get_if<LocalState::Unusable>(&states[0].value);
    if (unusable == nullptr || unusable->reason != "Permission denied") return 1;
    return index_.entries.at("locked.pak").mtime_ns == 1 ? 0 : 2;
  });
  if (code == -1) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(code, 0);
}

TEST(StillPresent, AnythingAtThePathCounts) {
  TempDir dir;
  write_file(dir.path() / "f", "x");
  fs::create_symlink("/nonexistent", dir.path() / "l");
  EXPECT_TRUE(still_present(dir.path(), "f"));
  EXPECT_TRUE(still_present(dir.path(), "l"));
  EXPECT_FALSE(still_present(dir.path(), "g"));
  EXPECT_FALSE(still_present(dir.path(), "../f"));
}

}  // namespace
}  // namespace launcher::scan
