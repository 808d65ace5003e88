#include "engine/self_update.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fs_fixture.hpp"
#include "manifest_fixture.hpp"
#include "platform/process.hpp"
#include "release_manifest/digest.hpp"
#include "startup/env.hpp"

namespace launcher::self_update {
namespace {

namespace fs = std::filesystem;
using launcher::testing::digest_of;
using launcher::testing::exists_no_follow;
using launcher::testing::read_file;
using launcher::testing::TempDir;
using launcher::testing::write_file;
using release_manifest::Version;
using Skip = SelfUpdateDecision::Skip;

// ---- the decision ----

TEST(SelfUpdateDecisionTest, Table) {
  TempDir dir;
  const fs::path install = dir.path() / "install";
  fs::create_directories(install);
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(install, dir.path() / "install-link");

  const identity::LauncherIdentity running{.path = install / "start.exe", .sha256 = digest_of(1), .version = {0, 4, 0}};
  auto entry = [](std::uint8_t digest, Version version) {
    return release_manifest::manifest::LauncherEntry{.path = "start.exe", .size = 1, .sha256 = digest_of(digest),
                                                     .version = version};
  };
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
  const Case cases[] = {
      {"same digest, other version", entry(1, {9, 0, 0}), running, install, false, {SelfUpdateDecision::Same{}}},
      {"release older", entry(2, {0, 3, 9}), running, install, false,
       {Skip{"this launcher (0.4.0) is newer than the release's (0.3.9)"}}},
      {"same version, other build", entry(2, {0, 4, 0}), running, install, false,
       {Skip{"the release's launcher is a different build of the same version 0.4.0 \xE2\x80\x94 only a newer "
             "version replaces this one"}}},
      {"other folder", entry(2, {0, 5, 0}), at(dir.path() / "elsewhere" / "start.exe"), install, false, {Skip{dev}}},
      {"no parent", entry(2, {0, 5, 0}), at("start.exe"), install, false, {Skip{dev}}},
      {"install folder missing", entry(2, {0, 5, 0}), running, dir.path() / "missing", false, {Skip{dev}}},
      {"already self-updated", entry(2, {0, 5, 0}), running, install, true,
       {Skip{"already self-updated once in this run but still differs from the release's launcher 0.5.0 "
             "\xE2\x80\x94 not retrying (check the release)"}}},
      {"needed", entry(2, {0, 5, 0}), running, install, false, {SelfUpdateDecision::Needed{}}},
      {"install folder through a link", entry(2, {0, 5, 0}), running, dir.path() / "install-link", false,
       {SelfUpdateDecision::Needed{}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(self_update_decision(c.entry, c.identity, c.install, c.self_updated), c.expected) << c.name;
  }
}

// ---- the swap ----

TEST(OldLauncherPath, Names) {
  EXPECT_EQ(old_launcher_path("/x/start.exe", 0), fs::path("/x/start.exe.old"));
  EXPECT_EQ(old_launcher_path("/x/start.exe", 1), fs::path("/x/start.exe.old-1"));
  EXPECT_EQ(old_launcher_path("/x/start.exe", 16), fs::path("/x/start.exe.old-16"));
}

class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(exe(), "old launcher");
    write_file(fresh(), "new launcher");
  }
  fs::path exe() const { return dir_.path() / "start.exe"; }
  fs::path fresh() const { return dir_.path() / "dl" / "new.part"; }
  fs::path old(unsigned n) const { return old_launcher_path(exe(), n); }
  // An entry that cannot be deleted: a folder that holds a file (unlink refuses folders, even for root).
  void lock(unsigned n) const { write_file(old(n) / "held", "x"); }

  TempDir dir_;
};

TEST_F(SwapTest, MovesTheRunningExecutableToTheFirstFreeName) {
  struct Case {
    const char* name;
    std::vector<unsigned> locked;
    std::vector<unsigned> deletable;
    unsigned expected;
  };
  const Case cases[] = {
      {"nothing there", {}, {}, 0},
      {".old deletable is reused", {}, {0}, 0},
      {".old and .old-1 locked", {0, 1}, {3}, 2},
      {"all but .old-16 locked", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {16}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned n = 0; n <= kMaxOldLauncher; ++n) fs::remove_all(old(n));
    write_file(exe(), "old launcher");
    write_file(fresh(), "new launcher");
    for (unsigned n : c.locked) lock(n);
    for (unsigned n : c.deletable) write_file(old(n), "stale");

    ASSERT_TRUE(swap_launcher(exe(), fresh()));
    EXPECT_EQ(read_file(exe()), "new launcher");
    EXPECT_EQ(read_file(old(c.expected)), "old launcher");
    EXPECT_FALSE(exists_no_follow(fresh()));
    struct stat st {};
    ASSERT_EQ(::stat(exe().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }
}

TEST_F(SwapTest, AllNamesLockedMovesNothing) {
  for (unsigned n = 0; n <= kMaxOldLauncher; ++n) lock(n);
  auto swapped = swap_launcher(exe(), fresh());
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().message(), "too many locked .old launcher files");
  EXPECT_EQ(read_file(exe()), "old launcher");
  EXPECT_EQ(read_file(fresh()), "new launcher");
}

// Without hard links (a file system that refuses them) the old name receives a copy.
TEST_F(SwapTest, WithoutHardLinksTheOldNameGetsACopy) {
  fs::permissions(exe(), fs::perms(0750));
  SwapHooks hooks;
  hooks.link = [](const fs::path&, const fs::path&) -> std::expected<void, platform::IoError> {
    return std::unexpected(platform::IoError::from_errno(EPERM));
  };
  ASSERT_TRUE(swap_launcher(exe(), fresh(), hooks));
  EXPECT_EQ(read_file(exe()), "new launcher");
  EXPECT_EQ(read_file(old(0)), "old launcher");
  struct stat st {};
  ASSERT_EQ(::stat(old(0).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(st.st_nlink, 1u);
}

// What the script at `exe` prints when it is run.
std::string output_of(const fs::path& exe) {
  FILE* pipe = ::popen(("'" + exe.string() + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return "cannot run";
  std::string out;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// A swap killed at each of its steps (and, when the old file is copied, in the middle of the copy):
// `exe` is always a whole, working launcher, and the next start's clean-up leaves no old name behind;
// when the old launcher is still in place, the next swap completes.
TEST_F(SwapTest, AKillAtAnyStepLeavesAWorkingLauncher) {
  // The old launcher is larger than one block of a copy, so that the copy can be cut short.
  const std::string old_script = "#!/bin/sh\necho old\nexit 0\n" + std::string(600 * 1024, '#') + "\n";
  const std::string new_script = "#!/bin/sh\necho new\n";
  constexpr rlim_t kCopyLimit = 64 * 1024;  // a write past this size kills the process (SIGXFSZ)
  struct Case {
    const char* name;
    bool copy;                          // the old file is copied, not linked
    std::optional<SwapStep> kill_after;  // SIGKILL once this step is done
    bool kill_in_copy;                  // killed by the file-size limit in the middle of the copy
    const char* runs;                   // what `exe` is afterwards
  };
  const Case cases[] = {
      {"linked, killed once the old name is free", false, SwapStep::OldNameFree, false, "old"},
      {"linked, killed once the old file is kept", false, SwapStep::OldKept, false, "old"},
      {"linked, killed once the new file is in", false, SwapStep::NewInPlace, false, "new"},
      {"copied, killed in the middle of the copy", true, std::nullopt, true, "old"},
      {"copied, killed once the old file is kept", true, SwapStep::OldKept, false, "old"},
      {"copied, killed once the new file is in", true, SwapStep::NewInPlace, false, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned n = 0; n <= kMaxOldLauncher; ++n) fs::remove_all(old(n));
    write_file(exe(), old_script, true);
    write_file(fresh(), new_script);
    write_file(old(0), "stale");  // deleted to free the name

    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      if (c.kill_in_copy) {
        const rlimit no_core{0, 0};
        const rlimit size{kCopyLimit, kCopyLimit};
        if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(2);
      }
      SwapHooks hooks;
      hooks.after = [&](SwapStep step) {
        if (c.kill_after == step) ::raise(SIGKILL);
      };
      if (c.copy) {
        hooks.link = [](const fs::path&, const fs::path&) -> std::expected<void, platform::IoError> {
          return std::unexpected(platform::IoError::from_errno(EPERM));
        };
      }
      ::_exit(swap_launcher(exe(), fresh(), hooks) ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the swap ended with " << status;
    EXPECT_EQ(WTERMSIG(status), c.kill_in_copy ? SIGXFSZ : SIGKILL);
    if (c.kill_in_copy) {
      EXPECT_EQ(fs::file_size(old(0)), kCopyLimit);
    }

    EXPECT_EQ(output_of(exe()), std::string(c.runs) + "\n");
    // The next start: its clean-up deletes what the swap left under the old names.
    remove_old_launchers(exe(), 0, std::chrono::milliseconds(0));
    for (unsigned n = 0; n <= kMaxOldLauncher; ++n) EXPECT_FALSE(exists_no_follow(old(n))) << n;
    if (std::string_view(c.runs) == "new") continue;
    // The old launcher still runs, so it updates itself again: this time the swap completes.
    ASSERT_TRUE(swap_launcher(exe(), fresh()));
    EXPECT_EQ(output_of(exe()), "new\n");
    EXPECT_EQ(read_file(old(0)), old_script);
  }
}

TEST_F(SwapTest, FailedMoveInLeavesTheExecutableAsItWas) {
  // The new file sits in a folder the unprivileged child cannot write, so it cannot be moved away; the
  // old name made for the swap goes again.
  launcher::testing::give_to_nobody(dir_.path());
  launcher::testing::give_to_nobody(exe());
  launcher::testing::give_to_nobody(fresh());
  fs::permissions(fresh().parent_path(), fs::perms(0555));
  const int code = launcher::testing::run_unprivileged([&] {
    auto swapped = swap_launcher(exe(), fresh());
    if (swapped) return 1;
    if (swapped.error().errno_value() != EACCES) return 2;
    if (read_file(exe()) != "old launcher" || exists_no_follow(old(0))) return 3;
    return read_file(fresh()) == "new launcher" ? 0 : 4;
  });
  fs::permissions(fresh().parent_path(), fs::perms(0755));
  if (code == -1) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(code, 0);
}

// ---- relaunch and clean-up ----

TEST(RelaunchArguments, DropsEverySelfUpdatedAndAppendsOne) {
  const std::vector<std::string> args = {"--self-updated", "--check", "--self-updated", "--channel", "stable",
                                         "--self-updated=x"};
  EXPECT_EQ(relaunch_arguments(args), (std::vector<std::string>{"--check", "--channel", "stable", "--self-updated=x",
                                                                "--self-updated"}));
  EXPECT_EQ(relaunch_arguments({}), std::vector<std::string>{"--self-updated"});
  // The game's arguments after "--" are never touched, and the flag stays where the launcher reads it.
  EXPECT_EQ(relaunch_arguments(std::vector<std::string>{"--play", "--self-updated", "--", "--self-updated", "x"}),
            (std::vector<std::string>{"--play", "--self-updated", "--", "--self-updated", "x"}));
  EXPECT_EQ(relaunch_arguments(std::vector<std::string>{"--play", "--", "-w"}),
            (std::vector<std::string>{"--play", "--self-updated", "--", "-w"}));
}

TEST(RelaunchArguments, OneSelfUpdatedBeforeTheGameArguments) {
  using V = std::vector<std::string>;
  EXPECT_EQ(relaunch_arguments(V{"--update"}), (V{"--update", "--self-updated"}));
  EXPECT_EQ(relaunch_arguments(V{"--self-updated", "--update", "--self-updated"}), (V{"--update", "--self-updated"}));
  EXPECT_EQ(relaunch_arguments(V{"--play", "--", "a", "--self-updated"}),
            (V{"--play", "--self-updated", "--", "a", "--self-updated"}));
  EXPECT_EQ(relaunch_arguments(V{"--play", "--self-updated", "--", "--"}), (V{"--play", "--self-updated", "--", "--"}));
  EXPECT_EQ(relaunch_arguments(relaunch_arguments(V{"--update"})), (V{"--update", "--self-updated"}));
  EXPECT_EQ(relaunch_arguments(V{}), (V{"--self-updated"}));
}

// The new launcher is started from the file that was hashed, in its folder or the caller's, and only
// when that file is the release's launcher.
TEST(Relaunch, StartsTheHashedFileWhenItIsTheReleasesLauncher) {
  TempDir dir;
  const fs::path exe = dir.path() / "start.exe";
  const std::string script = "#!/bin/sh\necho \"$(pwd) $*\" > out.tmp && mv out.tmp out\n";
  write_file(exe, script);
  fs::permissions(exe, fs::perms(0755));
  const auto digest = release_manifest::digest::sha256_bytes(script);
  const std::vector<std::string> args = {"--check", "--self-updated"};

  auto started = start_new_launcher(exe, digest, args, RelaunchFolder::ExecutableFolder);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_EQ(started->wait(), 0);
  EXPECT_EQ(read_file(dir.path() / "out"), fs::canonical(dir.path()).string() + " --check --self-updated\n");

  // Another file under the launcher's name is never started.
  fs::remove(dir.path() / "out");
  auto refused = start_new_launcher(exe, digest_of(0x44), args, RelaunchFolder::Inherited);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), exe.string() + " is not the release's launcher (its SHA-256 differs)");
  EXPECT_FALSE(exists_no_follow(dir.path() / "out"));

  EXPECT_FALSE(start_new_launcher(dir.path() / "missing.exe", digest, args, RelaunchFolder::Inherited));
}

TEST(RemoveOldLaunchers, DeletesWhatExistsAndRetriesTheRest) {
  TempDir dir;
  const fs::path exe = dir.path() / "start.exe";
  using std::chrono::milliseconds;
  auto elapsed = [](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::steady_clock::now() - start;
  };

  // Nothing there: no try and no pause.
  EXPECT_LT(elapsed([&] { EXPECT_EQ(remove_old_launchers(exe, 25, milliseconds(60000)), 0u); }),
            std::chrono::seconds(30));

  write_file(old_launcher_path(exe, 0), "a");
  write_file(old_launcher_path(exe, 3), "b");
  write_file(old_launcher_path(exe, 16), "c");
  write_file(old_launcher_path(exe, 5) / "held", "x");  // cannot be deleted
  write_file(dir.path() / "start.exe.old-17", "d");      // not an old launcher name
  // retries 0: one try each, never a pause.
  EXPECT_LT(elapsed([&] { EXPECT_EQ(remove_old_launchers(exe, 0, milliseconds(60000)), 3u); }),
            std::chrono::seconds(30));
  EXPECT_FALSE(exists_no_follow(old_launcher_path(exe, 0)));
  EXPECT_FALSE(exists_no_follow(old_launcher_path(exe, 16)));
  EXPECT_TRUE(exists_no_follow(old_launcher_path(exe, 5)));
  EXPECT_TRUE(exists_no_follow(dir.path() / "start.exe.old-17"));

  // With retries, a locked file costs `retries` pauses.
  EXPECT_GE(elapsed([&] { EXPECT_EQ(remove_old_launchers(exe, 3, milliseconds(20)), 0u); }), milliseconds(60));
}

// ---- the identity and the build marker ----

TEST(MarkerVersion, Table) {
  EXPECT_EQ(identity::marker_version("tsm_launcher_version=0.4.0;"), (Version{0, 4, 0}));
  EXPECT_EQ(identity::marker_version("tsm_launcher_version=12.0.4294967295;"), (Version{12, 0, 4294967295u}));
  for (const char* bad : {"tsm_launcher_version=;", "tsm_launcher_version=0.4;", "tsm_launcher_version=0.4.0",
                          "tsm_launcher_versio=0.4.0;", "tsm_launcher_version=01.4.0;", "tsm_launcher_version=",
                          "", ";"}) {
    EXPECT_EQ(identity::marker_version(bad), Version{}) << bad;
  }
}

TEST(CurrentLauncher, IdentifiesThisExecutable) {
  EXPECT_EQ(build_version().to_string(), TSM_LAUNCHER_VERSION);
  EXPECT_EQ(identity::version_marker(), std::string(identity::kVersionMarkerPrefix) + TSM_LAUNCHER_VERSION + ";");
  auto identity = identity::current_launcher();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->path, fs::canonical("/proc/self/exe"));
  EXPECT_EQ(identity->sha256, release_manifest::digest::sha256_bytes(read_file(identity->path)));
  EXPECT_EQ(identity->version, build_version());
}

// Run inside a patched copy of this program (see below): writes what the copy reports about itself.
TEST(MarkerChild, Report) {
  const char* out = std::getenv("TSM_MARKER_REPORT");
  if (out == nullptr) GTEST_SKIP() << "runs only inside the patched copy that VersionComesFromTheExecutablesBytes starts";
  auto identity = identity::current_launcher();
  std::ofstream(out) << build_version().to_string() << ' ' << (identity ? identity->version.to_string() : "error");
}

TEST(CurrentLauncher, VersionComesFromTheExecutablesBytes) {
  // Another version of the same length as the build's (its last digit changed), so the copy keeps
  // every offset of the original.
  const std::string built = TSM_LAUNCHER_VERSION;
  std::string other = built;
  other.back() = other.back() == '9' ? '8' : static_cast<char>(other.back() + 1);
  TempDir dir;
  std::string bytes = read_file("/proc/self/exe");
  // Built at run time so that this test's own text is not a second marker.
  std::string from = std::string(identity::kVersionMarkerPrefix);
  const std::string to = from + other + ";";
  from += built + ";";
  std::size_t patched = 0;
  for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
    bytes.replace(at, from.size(), to);
    ++patched;
  }
  ASSERT_GE(patched, 1u);
  const fs::path copy = dir.path() / "launcher-copy";
  write_file(copy, bytes);
  fs::permissions(copy, fs::perms(0755));

  const fs::path report = dir.path() / "report";
  ASSERT_EQ(::setenv("TSM_MARKER_REPORT", report.c_str(), 1), 0);
  auto child = platform::spawn(copy, {"--gtest_filter=MarkerChild.Report"}, dir.path());
  ::unsetenv("TSM_MARKER_REPORT");
  ASSERT_TRUE(child);
  auto code = child->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(read_file(report), other + " " + other);
}

}  // namespace
}  // namespace launcher::self_update
