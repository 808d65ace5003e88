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
#include "swap_fixture.hpp"

namespace launcher::self_update {
namespace {

namespace fs = std::filesystem;
using launcher::testing::digest_of;
using launcher::testing::exists_no_follow;
using launcher::testing::read_file;
using launcher::testing::SwapTest;
using launcher::testing::TempDir;
using launcher::testing::write_file;
using release_manifest::Version;
using Skip = SelfUpdateDecision::Skip;

// ---- the decision ----

// An install folder named through a link is the same folder as the executable's.
TEST(SelfUpdateDecisionTest, InstallFolderThroughALink) {
  TempDir dir;
  const fs::path install = dir.path() / "install";
  fs::create_directories(install);
  fs::create_directory_symlink(install, dir.path() / "install-link");
  const identity::LauncherIdentity running{.path = install / "start.exe", .sha256 = digest_of(1), .version = {0, 4, 0}};
  const release_manifest::manifest::LauncherEntry entry{
      .path = "start.exe", .size = 1, .sha256 = digest_of(2), .version = {0, 5, 0}};
  EXPECT_EQ(self_update_decision(entry, running, dir.path() / "install-link", false),
            SelfUpdateDecision{SelfUpdateDecision::Needed{}});
}

// ---- the swap ----

// The new launcher is made executable (0755) as it takes the running one's name.
TEST_F(SwapTest, TheNewExecutableMayBeRun) {
  ASSERT_TRUE(swap_launcher(exe(), fresh()));
  struct stat st {};
  ASSERT_EQ(::stat(exe().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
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
    bool copy;                           // the old file is copied, not linked
    std::optional<SwapStep> kill_after;  // SIGKILL once this step is done
    bool kill_in_copy;                   // killed by the file-size limit in the middle of the copy
    const char* runs;                    // what `exe` is afterwards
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

}  // namespace
}  // namespace launcher::self_update
