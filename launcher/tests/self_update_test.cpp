/*
 * Tests the launcher's self-update: whether the running launcher should give way to the release's,
 * how the kept old files are named, the swap that moves the running executable to the first free
 * old name and the new file into its place, the arguments passed on at relaunch, the clean-up of
 * old files with retries, and the version read from the executable's own bytes. Swap tests share
 * the SwapTest fixture's exe(), fresh(), old(n) and lock(n). The last test starts a patched copy
 * of this test program, which answers through files in its working folder.
 */
#include "engine/self_update.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "manifest_fixture.hpp"
#include "platform/process.hpp"
#include "release_manifest/digest.hpp"
#include "swap_fixture.hpp"

namespace launcher::self_update {
namespace {

namespace fs = std::filesystem;
using launcher::testing::digest_of;
using launcher::testing::SwapTest;
using release_manifest::Version;
using tsm::testing::read_file;
using tsm::testing::TempDir;
using tsm::testing::write_file;
using Skip = SelfUpdateDecision::Skip;

// Looks at the path itself and not a link's target, so a dangling symlink still counts as
// existing.
bool exists_no_follow(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// ---- the decision ----

TEST(SelfUpdateDecisionTest, Table) {
  TempDir dir;
  const fs::path install = dir.path() / "install";
  fs::create_directories(install);
  fs::create_directories(dir.path() / "elsewhere");

  // The running launcher, version 0.4.0, inside the install folder; each case below changes one
  // thing about it or about the release entry.
  const identity::LauncherIdentity running{.path = install / "start.exe", .sha256 = digest_of(1), .version = {0, 4, 0}};
  // entry(1, ...) carries the same digest as `running`; any other byte gives a different one.
  auto entry = [](std::uint8_t digest, Version version) {
    return release_manifest::manifest::LauncherEntry{
        .path = "start.exe", .size = 1, .sha256 = digest_of(digest), .version = version};
  };
  // Keeps running's digest and version but puts it at another path, to test where the launcher
  // must run from.
  auto at = [&](fs::path path) {
    identity::LauncherIdentity identity = running;
    identity.path = std::move(path);
    return identity;
  };
  const std::string dev = "the launcher is not running from the install folder (development build)";
  struct Case {
    const char* name;
    release_manifest::manifest::LauncherEntry entry;
    identity::LauncherIdentity identity;
    fs::path install;
    bool self_updated;
    SelfUpdateDecision expected;
  };
  // An equal digest gives Same even with a newer 9.0.0. Every other case differs from "needed" in
  // one thing (an older or equal version, a path outside the install folder or with no parent, a
  // missing install folder, a self-update already done) and gets its own Skip reason.
  const Case cases[] = {
      {"same digest, other version", entry(1, {9, 0, 0}), running, install, false, {SelfUpdateDecision::Same{}}},
      {"release older",
       entry(2, {0, 3, 9}),
       running,
       install,
       false,
       {Skip{"this launcher (0.4.0) is newer than the release's (0.3.9)"}}},
      {"same version, other build",
       entry(2, {0, 4, 0}),
       running,
       install,
       false,
       {Skip{"the release's launcher is a different build of the same version 0.4.0 \xE2\x80\x94 only a newer "
             "version replaces this one"}}},
      {"other folder", entry(2, {0, 5, 0}), at(dir.path() / "elsewhere" / "start.exe"), install, false, {Skip{dev}}},
      {"no parent", entry(2, {0, 5, 0}), at("start.exe"), install, false, {Skip{dev}}},
      {"install folder missing", entry(2, {0, 5, 0}), running, dir.path() / "missing", false, {Skip{dev}}},
      {"already self-updated",
       entry(2, {0, 5, 0}),
       running,
       install,
       true,
       {Skip{"already self-updated once in this run but still differs from the release's launcher 0.5.0 "
             "\xE2\x80\x94 not retrying (check the release)"}}},
      {"needed", entry(2, {0, 5, 0}), running, install, false, {SelfUpdateDecision::Needed{}}},
  };
  // The case name goes with any failure so the failing row can be told apart.
  for (const Case& c : cases) {
    EXPECT_EQ(self_update_decision(c.entry, c.identity, c.install, c.self_updated), c.expected) << c.name;
  }
}

// Index 0 is the plain ".old" name; each higher index adds "-n".
TEST(OldLauncherPath, Names) {
  EXPECT_EQ(old_launcher_path("/x/start.exe", 0), fs::path("/x/start.exe.old"));
  EXPECT_EQ(old_launcher_path("/x/start.exe", 1), fs::path("/x/start.exe.old-1"));
  EXPECT_EQ(old_launcher_path("/x/start.exe", 16), fs::path("/x/start.exe.old-16"));
}

// ---- the swap ----

TEST_F(SwapTest, MovesTheRunningExecutableToTheFirstFreeName) {
  struct Case {
    const char* name;
    std::vector<unsigned> locked;
    std::vector<unsigned> deletable;
    unsigned expected;
  };
  // The swap takes the lowest name that is not locked, deleting a stale file there. For example,
  // with 0 and 1 locked and a stale .old-3, name 2 is the first free one, so the old launcher
  // lands at .old-2.
  const Case cases[] = {
      {"nothing there", {}, {}, 0},
      {".old deletable is reused", {}, {0}, 0},
      {".old and .old-1 locked", {0, 1}, {3}, 2},
      {"all but .old-16 locked", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {16}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears every old name from 0 to kMaxOldLauncher so that one case's files do not steer the
    // next.
    for (unsigned n = 0; n <= kMaxOldLauncher; ++n) fs::remove_all(old(n));
    write_file(exe(), "old launcher");
    write_file(fresh(), "new launcher");
    for (unsigned n : c.locked) lock(n);
    for (unsigned n : c.deletable) write_file(old(n), "stale");

    ASSERT_TRUE(swap_launcher(exe(), fresh()));
    EXPECT_EQ(read_file(exe()), "new launcher");
    EXPECT_EQ(read_file(old(c.expected)), "old launcher");
    // The new file is moved rather than copied, so nothing stays under its own name.
    EXPECT_FALSE(exists_no_follow(fresh()));
  }
}

// With every name locked the swap fails before touching either file, and both keep their contents.
TEST_F(SwapTest, AllNamesLockedMovesNothing) {
  for (unsigned n = 0; n <= kMaxOldLauncher; ++n) lock(n);
  auto swapped = swap_launcher(exe(), fresh());
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().message(), "too many locked .old launcher files");
  EXPECT_EQ(read_file(exe()), "old launcher");
  EXPECT_EQ(read_file(fresh()), "new launcher");
}

// ---- relaunch and clean-up ----

TEST(RelaunchArguments, DropsEverySelfUpdatedAndAppendsOne) {
  // Every exact "--self-updated" is dropped and one is appended; "--self-updated=x" is a different
  // argument and stays where it was.
  const std::vector<std::string> args = {"--self-updated", "--check", "--self-updated",
                                         "--channel",      "stable",  "--self-updated=x"};
  EXPECT_EQ(relaunch_arguments(args),
            (std::vector<std::string>{"--check", "--channel", "stable", "--self-updated=x", "--self-updated"}));
  EXPECT_EQ(relaunch_arguments({}), std::vector<std::string>{"--self-updated"});
  // The game's arguments after "--" are never touched, and the flag stays where the launcher reads it.
  EXPECT_EQ(relaunch_arguments(std::vector<std::string>{"--play", "--self-updated", "--", "--self-updated", "x"}),
            (std::vector<std::string>{"--play", "--self-updated", "--", "--self-updated", "x"}));
  // When there is a "--", the flag goes just before it and everything after it is left alone.
  EXPECT_EQ(relaunch_arguments(std::vector<std::string>{"--play", "--", "-w"}),
            (std::vector<std::string>{"--play", "--self-updated", "--", "-w"}));
}

TEST(RelaunchArguments, OneSelfUpdatedBeforeTheGameArguments) {
  using V = std::vector<std::string>;
  EXPECT_EQ(relaunch_arguments(V{"--update"}), (V{"--update", "--self-updated"}));
  EXPECT_EQ(relaunch_arguments(V{"--self-updated", "--update", "--self-updated"}), (V{"--update", "--self-updated"}));
  EXPECT_EQ(relaunch_arguments(V{"--play", "--", "a", "--self-updated"}),
            (V{"--play", "--self-updated", "--", "a", "--self-updated"}));
  // Only the first "--" splits the list; a second one counts as a game argument.
  EXPECT_EQ(relaunch_arguments(V{"--play", "--self-updated", "--", "--"}), (V{"--play", "--self-updated", "--", "--"}));
  // Applying it twice gives the same list as once, so a relaunch of a relaunch still carries one
  // flag.
  EXPECT_EQ(relaunch_arguments(relaunch_arguments(V{"--update"})), (V{"--update", "--self-updated"}));
  EXPECT_EQ(relaunch_arguments(V{}), (V{"--self-updated"}));
}

// The count returned is the number of old names deleted; a name that cannot be deleted is tried
// again after each pause, up to `retries` times.
TEST(RemoveOldLaunchers, DeletesWhatExistsAndRetriesTheRest) {
  TempDir dir;
  const fs::path exe = dir.path() / "start.exe";
  using std::chrono::milliseconds;
  // Times one call on the steady clock.
  auto elapsed = [](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::steady_clock::now() - start;
  };

  // Nothing there: no try and no pause.
  EXPECT_LT(elapsed([&] { EXPECT_EQ(remove_old_launchers(exe, 25, milliseconds(60000)), 0u); }),
            std::chrono::seconds(30));

  // Indexes 0, 3 and 16 are old launcher names; name 5 is a folder with a file inside that the
  // deletion refuses, and .old-17 is past the last index, so both are left.
  write_file(old_launcher_path(exe, 0), "a");
  write_file(old_launcher_path(exe, 3), "b");
  write_file(old_launcher_path(exe, 16), "c");
  write_file(old_launcher_path(exe, 5) / "held", "x");  // cannot be deleted
  write_file(dir.path() / "start.exe.old-17", "d");     // not an old launcher name
  // retries 0: one try each, never a pause.
  EXPECT_LT(elapsed([&] { EXPECT_EQ(remove_old_launchers(exe, 0, milliseconds(60000)), 3u); }),
            std::chrono::seconds(30));
  // Retries of 0 still give each name one try, which is why three were deleted without any pause.
  EXPECT_FALSE(exists_no_follow(old_launcher_path(exe, 0)));
  EXPECT_FALSE(exists_no_follow(old_launcher_path(exe, 16)));
  EXPECT_TRUE(exists_no_follow(old_launcher_path(exe, 5)));
  EXPECT_TRUE(exists_no_follow(dir.path() / "start.exe.old-17"));

  // With retries, a locked file costs `retries` pauses.
  EXPECT_GE(elapsed([&] { EXPECT_EQ(remove_old_launchers(exe, 3, milliseconds(20)), 0u); }), milliseconds(60));
}

// ---- the identity and the build marker ----

TEST(MarkerVersion, Table) {
  // 4294967295 is the largest 32-bit value and still parses as a part.
  EXPECT_EQ(identity::marker_version("tsm_launcher_version=0.4.0;"), (Version{0, 4, 0}));
  EXPECT_EQ(identity::marker_version("tsm_launcher_version=12.0.4294967295;"), (Version{12, 0, 4294967295u}));
  // A missing part, a leading zero, a missing ";", a misspelled prefix or an empty text each give
  // the default Version{}.
  for (const char* bad :
       {"tsm_launcher_version=;", "tsm_launcher_version=0.4;", "tsm_launcher_version=0.4.0",
        "tsm_launcher_versio=0.4.0;", "tsm_launcher_version=01.4.0;", "tsm_launcher_version=", "", ";"}) {
    EXPECT_EQ(identity::marker_version(bad), Version{}) << bad;
  }
}

TEST(CurrentLauncher, IdentifiesThisExecutable) {
  // The marker is the prefix, the version and ";", the same form that marker_version reads.
  EXPECT_EQ(build_version().to_string(), TSM_LAUNCHER_VERSION);
  EXPECT_EQ(identity::version_marker(), std::string(identity::kVersionMarkerPrefix) + TSM_LAUNCHER_VERSION + ";");
  auto identity = identity::current_launcher();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->path, platform::current_exe().value());
  // The digest covers the whole executable file as it is read from disk.
  EXPECT_EQ(identity->sha256, release_manifest::digest::sha256_bytes(read_file(identity->path)));
  EXPECT_EQ(identity->version, build_version());
}

// Run inside a patched copy of this program (see below), in a folder that holds kMarkerRequest: writes
// what the copy reports about itself to kMarkerReport there.
constexpr char kMarkerRequest[] = "marker-request";
constexpr char kMarkerReport[] = "marker-report";

// In a normal run the request file is missing, so the test skips; only the patched copy runs it.
TEST(MarkerChild, Report) {
  if (!fs::exists(kMarkerRequest)) {
    GTEST_SKIP() << "runs only inside the patched copy that VersionComesFromTheExecutablesBytes starts";
  }
  auto identity = identity::current_launcher();
  std::ofstream(kMarkerReport) << build_version().to_string() << ' '
                               << (identity ? identity->version.to_string() : "error");
}

TEST(CurrentLauncher, VersionComesFromTheExecutablesBytes) {
  // Another version of the same length as the build's (its last digit changed), so the copy keeps
  // every offset of the original.
  const std::string built = TSM_LAUNCHER_VERSION;
  std::string other = built;
  // Changes only the last character (0.4.0 becomes 0.4.1, and a trailing 9 becomes 8), so the
  // length stays the same.
  other.back() = other.back() == '9' ? '8' : static_cast<char>(other.back() + 1);
  TempDir dir;
  const auto exe = platform::current_exe();
  ASSERT_TRUE(exe.has_value());
  std::string bytes = read_file(*exe);
  // Built at run time so that this test's own text is not a second marker.
  std::string from = std::string(identity::kVersionMarkerPrefix);
  const std::string to = from + other + ";";
  from += built + ";";
  std::size_t patched = 0;
  // Replaces every occurrence, searching again from one past each match; `to` has the same length
  // as `from`, so the file keeps its size.
  for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
    bytes.replace(at, from.size(), to);
    ++patched;
  }
  // Without at least one replaced marker, the copy would report the built version and the check
  // below would mean nothing.
  ASSERT_GE(patched, 1u);
  const fs::path copy = dir.path() / "launcher-copy.exe";
  write_file(copy, bytes);
  fs::permissions(copy, fs::perms(0755));
  write_file(dir.path() / kMarkerRequest, "");

  // Runs only MarkerChild.Report in the copy, with dir as its working folder so that it finds the
  // request file.
  auto child = platform::spawn(copy, {"--gtest_filter=MarkerChild.Report"}, dir.path());
  ASSERT_TRUE(child);
  auto code = child->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  // "other other" means both build_version() and the identity's version come from the patched
  // bytes, not from the compiled-in text.
  EXPECT_EQ(read_file(dir.path() / kMarkerReport), other + " " + other);
}

}  // namespace
}  // namespace launcher::self_update
