// The scan where only POSIX has it: FIFOs, links and files that permissions keep from being read.
#include "engine/scan.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs_fixture.hpp"
#include "manifest_fixture.hpp"
#include "platform/fs.hpp"
#include "release_manifest/digest.hpp"
#include "scan_fixture.hpp"

namespace launcher::scan {
namespace {

namespace fs = std::filesystem;
using launcher::testing::file_entry;
using launcher::testing::TempDir;
using release_manifest::digest::sha256_bytes;
using release_manifest::manifest::FileEntry;

using ScanPosixTest = ScanTest;

TEST_F(ScanPosixTest, FifosAndLinksAreUnusable) {
  const std::vector<FileEntry> files = {
      put("a/good.pak", "good"),
      file_entry("fifo.pak", 0, sha256_bytes("")),
      file_entry("link.pak", 4, sha256_bytes("good")),
      file_entry("through/x.pak", 4, sha256_bytes("good")),
  };
  ASSERT_EQ(::mkfifo((client() / "fifo.pak").c_str(), 0644), 0);
  fs::create_symlink(client() / "a" / "good.pak", client() / "link.pak");
  fs::create_directory_symlink(client() / "a", client() / "through");

  const auto states = scan(files);
  ASSERT_EQ(states.size(), files.size());
  EXPECT_EQ(states[0], LocalState{LocalState::Present{sha256_bytes("good")}});
  EXPECT_EQ(states[1], LocalState{LocalState::Unusable{"not a regular file"}});
  EXPECT_EQ(states[2], LocalState{LocalState::Unusable{"not a regular file"}});
  const auto* through = std::get_if<LocalState::Unusable>(&states[3].value);
  ASSERT_NE(through, nullptr);
  EXPECT_EQ(through->reason, platform::display(client() / "through") +
                                 " goes through a link; refusing to write outside the install folder");
  EXPECT_EQ(calls_.back(), Call(4, 4, ""));
  // Only the hashed file got an entry.
  ASSERT_EQ(index_.entries.size(), 1u);
}

TEST_F(ScanPosixTest, UnreadableFileIsUnusableAndKeepsItsEntry) {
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

// An exec file whose mode lacks an execute bit is present with its bits lost, whether the index vouches
// for it or it is hashed; a file the release does not mark exec never is, whatever its mode.
TEST_F(ScanPosixTest, AnExecFileWithoutItsExecuteBitsIsPresentWithThemLost) {
  struct Case {
    const char* path;
    bool exec;
    mode_t mode;
    bool lost;
  };
  const std::vector<Case> cases = {{"a.exe", true, 0755, false},  {"b.exe", true, 0644, true},
                                   {"c.exe", true, 0744, true},   {"d.exe", true, 0711, false},
                                   {"e.pak", false, 0644, false}, {"f.pak", false, 0755, false}};
  std::vector<FileEntry> files;
  for (const Case& c : cases) {
    files.push_back(put(c.path, c.path));
    files.back().exec = c.exec;
    ASSERT_EQ(::chmod((client() / c.path).c_str(), c.mode), 0);
  }
  for (const bool verify : {false, false, true}) {  // hashed, then vouched for by the index, then hashed
    SCOPED_TRACE(verify);
    const auto states = scan(files, verify);
    ASSERT_EQ(states.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(states[i],
                (LocalState{LocalState::Present{.sha256 = sha256_bytes(cases[i].path), .exec_lost = cases[i].lost}}))
          << cases[i].path;
    }
  }
}

TEST(StillPresentPosix, ADanglingLinkCounts) {
  TempDir dir;
  fs::create_symlink("/nonexistent", dir.path() / "l");
  EXPECT_TRUE(still_present(dir.path(), "l"));
}

}  // namespace
}  // namespace launcher::scan
