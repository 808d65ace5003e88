// The self-update on Windows: a running launcher is renamed aside and the new one takes its name, a
// failed move is rolled back, the old file goes once it no longer runs, and the new launcher is started
// from the file that was hashed, the console waiting for its exit code.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "console/headless.hpp"
#include "fs_fixture.hpp"
#include "engine/self_update.hpp"
#include "manifest_fixture.hpp"
#include "platform/fs.hpp"
#include "platform/system_error_win.hpp"
#include "release_manifest/digest.hpp"
#include "startup/env.hpp"
#include "swap_fixture.hpp"
#include "child_program_win.hpp"

namespace launcher::self_update {
namespace {

namespace fs = std::filesystem;
using launcher::testing::ChildRequest;
using launcher::testing::copy_this_program;
using launcher::testing::kChildFilter;
using launcher::testing::start_child;
using launcher::testing::SwapTest;
using tsm::testing::read_file;
using tsm::testing::TempDir;
using tsm::testing::wait_for_file;
using tsm::testing::write_file;

constexpr std::chrono::milliseconds kNoPause{0};

TEST_F(SwapTest, ARunningLauncherIsRenamedAsideAndGoesOnceItEnds) {
  copy_this_program(exe());
  const std::string running = read_file(exe());
  const fs::path go = dir_.path() / "go";
  auto child = start_child("wait " + platform::win32::utf8(go.native()), {}, std::nullopt, exe());
  ASSERT_TRUE(child.has_value()) << child.error().message();

  // Windows lets no rename replace a running program's file (hence the swap's two renames).
  EXPECT_FALSE(platform::rename_replace(fresh(), exe()).has_value());
  EXPECT_TRUE(read_file(exe()) == running);

  ASSERT_TRUE(swap_launcher(exe(), fresh())) << "the running launcher could not be replaced";
  EXPECT_EQ(read_file(exe()), "new launcher");
  EXPECT_TRUE(read_file(old(0)) == running);
  EXPECT_FALSE(fs::exists(fresh()));
  // Windows deletes no running program: the old file stays while it runs, and goes after.
  EXPECT_EQ(remove_old_launchers(exe(), 0, kNoPause), 0u);
  EXPECT_TRUE(fs::exists(old(0)));
  write_file(go, "");
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(remove_old_launchers(exe(), 0, kNoPause), 1u);
  EXPECT_FALSE(fs::exists(old(0)));
}

// A launcher in an install folder beyond MAX_PATH is found to run from it, as in any folder (by the
// folders' identity, which needs no name), also when the folder is given in the extended-length form.
TEST(SelfUpdateDecisionWindows, AnInstallFolderBeyondMaxPathIsTheLaunchersOwn) {
  TempDir dir;
  const launcher::testing::DeepFolder folders(dir.path(), 5);
  const fs::path& install = folders.path();
  const identity::LauncherIdentity running{
      .path = install / "start.exe", .sha256 = launcher::testing::digest_of(1), .version = {0, 4, 0}};
  const release_manifest::manifest::LauncherEntry entry{
      .path = "start.exe", .size = 1, .sha256 = launcher::testing::digest_of(2), .version = {0, 5, 0}};
  for (const fs::path& given : {install, fs::path(L"\\\\?\\" + install.native())}) {
    EXPECT_EQ(self_update_decision(entry, running, given, false), SelfUpdateDecision{SelfUpdateDecision::Needed{}})
        << platform::display(given);
  }
  EXPECT_NE(self_update_decision(entry, running, dir.path(), false), SelfUpdateDecision{SelfUpdateDecision::Needed{}});
}

// The new file cannot be moved (another program holds it without letting it be renamed): the old
// launcher goes back to its name and the old name is free again.
TEST_F(SwapTest, AFailedMoveInPutsTheOldLauncherBack) {
  const HANDLE holder = ::CreateFileW(fresh().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  auto swapped = swap_launcher(exe(), fresh());
  ::CloseHandle(holder);
  ASSERT_FALSE(swapped.has_value());
  EXPECT_FALSE(swapped.error().message().starts_with("self-update failed")) << swapped.error().message();
  EXPECT_EQ(read_file(exe()), "old launcher");
  EXPECT_FALSE(fs::exists(old(0)));
  EXPECT_EQ(read_file(fresh()), "new launcher");
}

// Something takes the launcher's name between the two renames: neither the new file nor the old one
// can go there, and the error says where the old launcher is.
TEST_F(SwapTest, AFailedRestoreSaysWhereTheOldLauncherIs) {
  SwapHooks hooks;
  hooks.after = [&](SwapStep step) {
    if (step == SwapStep::OldKept) write_file(exe() / "in the way", "x");
  };
  auto swapped = swap_launcher(exe(), fresh(), hooks);
  ASSERT_FALSE(swapped.has_value());
  const std::string text = swapped.error().message();
  EXPECT_TRUE(text.starts_with("self-update failed (")) << text;
  EXPECT_NE(text.find(") and restoring the launcher failed too ("), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("); rename " + platform::display(old(0)) + " back to " + platform::display(exe())))
      << text;
  EXPECT_EQ(read_file(old(0)), "old launcher");
  EXPECT_EQ(read_file(fresh()), "new launcher");
}

// The new launcher is started from the file that was hashed, in its folder, and only when that file is
// the release's launcher; the console waits for it and passes its exit code on.
TEST(RelaunchWindows, StartsTheHashedFileAndTheConsoleWaitsForIt) {
  TempDir dir;
  const fs::path exe = dir.path() / "start.exe";
  copy_this_program(exe);
  const auto digest = release_manifest::digest::sha256_bytes(read_file(exe));
  const std::vector<std::string> args = {kChildFilter, "--check", "--self-updated"};
  {
    const ChildRequest request("ran ran");
    auto started = start_new_launcher(exe, digest, args, RelaunchFolder::ExecutableFolder);
    ASSERT_TRUE(started.has_value()) << started.error().message();
    EXPECT_EQ(started->wait(), 0);
  }
  EXPECT_EQ(read_file(dir.path() / "ran"), "ran --check --self-updated");

  auto refused = start_new_launcher(exe, launcher::testing::digest_of(0x44), args, RelaunchFolder::Inherited);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), platform::display(exe) + " is not the release's launcher (its SHA-256 differs)");

  env::Env env;
  env.launcher = identity::LauncherIdentity{.path = exe, .sha256 = digest, .version = {}};
  env.args = {kChildFilter, "--update"};
  for (const auto& [code, expected] : std::vector<std::pair<unsigned, int>>{{0, 0}, {3, 3}, {255, 255}, {256, 1}}) {
    SCOPED_TRACE(code);
    const ChildRequest request("exit " + std::to_string(code));
    EXPECT_EQ(console::rerun_launcher(env, digest), expected);
  }
}

}  // namespace
}  // namespace launcher::self_update
