/*
 * Tests the update plan. build_plan takes the release manifest, one LocalState per release file in
 * the same order, and the stored manifests. It sorts the files into downloads, unchanged files and
 * execute-bit repairs, and lists as removals the stored paths the release no longer has.
 * partial_names names downloads by digest, removals_in_the_way finds removals that clash with a
 * path, and scan::present_removals keeps the removals still on disk.
 */
#include "engine/plan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "fs_fixture.hpp"
#include "engine/scan.hpp"
#include "manifest_fixture.hpp"

namespace launcher::plan {
namespace {

namespace fs = std::filesystem;
using launcher::testing::digest_of;
using launcher::testing::file_entry;
using launcher::testing::manifest_with;
using launcher::testing::TempDir;
using launcher::testing::write_file;

using Strings = std::vector<std::string>;

// A file found with the digest of `byte` and its execute bits intact.
LocalState present(std::uint8_t byte) { return {LocalState::Present{digest_of(byte)}}; }

TEST(BuildPlan, EachStateDecidesDownloadOrUnchanged) {
  const Manifest release = manifest_with({
      file_entry("a.exe", 1, digest_of(1)),      // present, same digest
      file_entry("b.pak", 10, digest_of(2)),     // present, other digest
      file_entry("c.pak", 100, digest_of(3)),    // missing
      file_entry("d.pak", 1000, digest_of(4)),   // wrong size
      file_entry("e.pak", 10000, digest_of(5)),  // unusable
  });
  // A wrong size alone decides a download; no digest is needed for it.
  const std::vector<LocalState> states = {present(1),
                                          present(9),
                                          {LocalState::Missing{}},
                                          {LocalState::WrongSize{1001}},
                                          {LocalState::Unusable{"not a regular file"}}};
  const Plan plan = build_plan(release, states, {});
  EXPECT_EQ(plan.unchanged, 1u);
  ASSERT_EQ(plan.downloads.size(), 4u);
  EXPECT_EQ(plan.downloads[0], release.files[1]);
  EXPECT_EQ(plan.downloads[3], release.files[4]);
  // b, c, d and e are downloaded in manifest order, 10 + 100 + 1000 + 10000 = 11110 bytes. Only a,
  // present with the release digest, is unchanged.
  EXPECT_EQ(plan.download_bytes, 11110u);
  EXPECT_TRUE(plan.removals.empty());
}

// A file in place that lost its execute bits is in place (no download) and to repair; one whose content
// differs is downloaded, which gives it the bits anyway.
TEST(BuildPlan, FilesInPlaceThatLostTheirExecuteBitsAreRepairsNotDownloads) {
  const Manifest release = manifest_with({
      file_entry("a.exe", 1, digest_of(1), true),  // in place, bits lost
      file_entry("b.exe", 2, digest_of(2), true),  // other content, bits lost
      file_entry("c.exe", 3, digest_of(3), true),  // in place with its bits
      file_entry("d.exe", 4, digest_of(4), true),  // in place, bits lost
  });
  const std::vector<LocalState> states = {{LocalState::Present{.sha256 = digest_of(1), .exec_lost = true}},
                                          {LocalState::Present{.sha256 = digest_of(9), .exec_lost = true}},
                                          present(3),
                                          {LocalState::Present{.sha256 = digest_of(4), .exec_lost = true}}};
  const Plan plan = build_plan(release, states, {});
  // a and d count as unchanged and are listed as repairs. b is only a download, and c needs
  // nothing, so unchanged is 3.
  EXPECT_EQ(plan.unchanged, 3u);
  ASSERT_EQ(plan.downloads.size(), 1u);
  EXPECT_EQ(plan.downloads[0], release.files[1]);
  EXPECT_EQ(plan.exec_repairs, (Strings{"a.exe", "d.exe"}));
}

TEST(BuildPlan, DownloadBytesSaturate) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  const Manifest release =
      manifest_with({file_entry("a.exe", max - 1, digest_of(1)), file_entry("b.pak", 5, digest_of(2))});
  const std::vector<LocalState> states(2, LocalState{LocalState::Missing{}});
  // (max - 1) + 5 would wrap around to 3, so the sum stops at max instead.
  EXPECT_EQ(build_plan(release, states, {}).download_bytes, max);
}

TEST(BuildPlan, RemovalsTable) {
  struct Case {
    const char* name;
    Strings release;
    Strings installed;
    Strings pending;
    Strings removals;
  };
  // A removal is a path of any stored manifest that the release lacks, with ASCII letters matched
  // without case. The same path in both manifests counts once, two spellings count twice, and the
  // list is sorted by bytes, so B.pak comes before a.pak.
  const Case cases[] = {
      {"new files only", {"a.exe", "b.pak"}, {"a.exe"}, {}, {}},
      {"removed file", {"a.exe"}, {"a.exe", "old.pak"}, {}, {"old.pak"}},
      {"listed by both stored manifests", {"a.exe"}, {"a.exe", "old.pak"}, {"old.pak"}, {"old.pak"}},
      {"case-folded match is no removal", {"a.exe", "data/a.pak"}, {"Data/A.pak", "a.exe"}, {}, {}},
      {"two spellings are two removals", {"a.exe"}, {"Old.pak", "a.exe"}, {"old.pak"}, {"Old.pak", "old.pak"}},
      {"sorted byte-wise", {"a.exe"}, {"a.pak", "a.exe"}, {"B.pak"}, {"B.pak", "a.pak"}},
      {"non-ASCII letters keep their case", {"a.exe", "\xC3\xA9.pak"}, {"\xC3\x89.pak"}, {}, {"\xC3\x89.pak"}},
      {"pending only", {"a.exe"}, {}, {"half.pak"}, {"half.pak"}},
      {"file becomes folder", {"a.exe", "data/x.pak"}, {"a.exe", "data"}, {}, {"data"}},
      {"folder becomes file", {"a.exe", "data"}, {"a.exe", "data/x.pak"}, {}, {"data/x.pak"}},
  };
  for (const Case& c : cases) {
    auto entries = [](const Strings& paths) {
      std::vector<FileEntry> out;
      for (const auto& p : paths) out.push_back(file_entry(p, 1, digest_of(1)));
      return out;
    };
    Manifest release;
    release.files = entries(c.release);
    Manifest installed;
    installed.files = entries(c.installed);
    Manifest pending;
    pending.files = entries(c.pending);
    // Every file is present with its release digest, so only the removals vary.
    const std::vector<LocalState> states(release.files.size(), present(1));
    const Manifest* stored[] = {&installed, &pending};
    const Plan plan = build_plan(release, states, stored);
    EXPECT_EQ(plan.removals, c.removals) << c.name;
    EXPECT_EQ(plan.unchanged, release.files.size()) << c.name;
    EXPECT_TRUE(plan.downloads.empty()) << c.name;
  }
}

TEST(BuildPlan, EmptyReleaseRemovesEveryStoredPath) {
  const Manifest release;
  const Manifest installed =
      manifest_with({file_entry("a.exe", 1, digest_of(1)), file_entry("b.pak", 1, digest_of(2))});
  const Manifest* stored[] = {&installed};
  // With no release files there are no states either, and every stored path becomes a removal.
  const Plan plan = build_plan(release, {}, stored);
  EXPECT_EQ(
      plan,
      (Plan{.downloads = {}, .removals = {"a.exe", "b.pak"}, .unchanged = 0, .download_bytes = 0, .exec_repairs = {}}));
}

TEST(BuildPlanDeathTest, OneStatePerFile) {
  const Manifest release = manifest_with({file_entry("a.exe", 1, digest_of(1))});
  // A state count that differs from the release's file count aborts with this message instead of
  // planning.
  EXPECT_DEATH((void)build_plan(release, {}, {}), "one local state per file");
}

TEST(PartialNames, OneNamePerDigest) {
  const std::vector<FileEntry> downloads = {file_entry("a", 1, digest_of(0xab)), file_entry("b", 1, digest_of(0xab)),
                                            file_entry("c", 1, digest_of(0x01))};
  std::string ab;
  std::string one;
  for (int i = 0; i < 32; ++i) {
    ab += "ab";
    one += "01";
  }
  // Files that share a digest share one partial name, so three files give two names. Each name is
  // the digest as 64 lowercase hex digits plus .part.
  EXPECT_EQ(partial_names(downloads), (std::set<std::string>{one + ".part", ab + ".part"}));
}

TEST(RemovalsInTheWay, AncestorsAndDescendantsCaseFolded) {
  const Strings removals = {"Data", "data/x.pak", "data/x.pak/deeper", "database", "maps/x.pak", "x"};
  // Only strict ancestors and descendants count, with ASCII case folded. For data/x.pak that is
  // Data above and data/x.pak/deeper below, but not data/x.pak itself, nor database, which only
  // shares a prefix.
  EXPECT_EQ(removals_in_the_way(removals, "data/x.pak"), (Strings{"Data", "data/x.pak/deeper"}));
  // For DATA, Data is left out because it folds to the same path, and both paths below it are
  // returned.
  EXPECT_EQ(removals_in_the_way(removals, "DATA"), (Strings{"data/x.pak", "data/x.pak/deeper"}));
  EXPECT_EQ(removals_in_the_way(removals, "x.pak"), Strings{});
  // x is an ancestor of x/y. For x.pak nothing is returned, since maps/x.pak only ends the same
  // way.
  EXPECT_EQ(removals_in_the_way(removals, "x/y"), Strings{"x"});
}

TEST(PresentRemovals, KeepsFilesAndFoldersDropsTheRest) {
  TempDir dir;
  const fs::path client = dir.path() / "client";
  write_file(client / "file.pak", "x");
  fs::create_directories(client / "folder.pak");
  write_file(dir.path() / "x", "x");
  const Strings removals = {"file.pak", "folder.pak", "gone.pak", "no/such/x.pak", "file.pak/x", "../x"};
  // Kept are a file and a folder at their names. Dropped are a missing name, a path under a
  // missing folder, a path under a file, and ../x, which exists but lies outside client.
  EXPECT_EQ(scan::present_removals(removals, client), (Strings{"file.pak", "folder.pak"}));
}

}  // namespace
}  // namespace launcher::plan
