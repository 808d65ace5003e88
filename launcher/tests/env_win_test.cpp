// The start-up on Windows refuses an install folder, or a folder of the launcher's in it, that other
// users may change, before it creates anything there.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "env_fixture.hpp"
#include "platform/acl_win.hpp"
#include "platform/fs.hpp"
#include "startup/env.hpp"
#include "test_files/files.hpp"
#include "access_list_win.hpp"

namespace launcher::env {
namespace {

namespace fs = std::filesystem;
using launcher::testing::args_of;
using launcher::testing::LogFileGuard;

TEST(EnvSetupWindows, RefusesInstallClientAndStateFoldersOthersCanChange) {
  for (const char* sub : {"", "client", ".launcher", ".launcher\\downloads"}) {
    SCOPED_TRACE(sub);
    tsm::testing::TempDir temp;
    const LogFileGuard log_file;
    const fs::path install = temp.path();
    const fs::path folder = *sub ? install / sub : install;
    fs::create_directories(folder);
    ASSERT_TRUE(testing::let_everyone_write(folder));
    const auto args = args_of({"--install-dir", platform::path_text(install), "--no-self-update", "--check"});
    auto env = Env::setup(args);
    ASSERT_FALSE(env.has_value());
    const std::string icacls = "icacls \"" + platform::display(folder) + "\"";
    EXPECT_TRUE(env.error().text().starts_with("unsafe permissions on " + platform::display(folder) +
                                               ": other users may write to it (owner " + platform::acl::user_name() +
                                               "; "))
        << env.error().text();
    EXPECT_TRUE(env.error().text().ends_with(" may write); run: " + icacls + " /inheritance:d && " + icacls +
                                             " /remove:g *S-1-1-0 && " + icacls + " /grant *S-1-1-0:(OI)(CI)RX"))
        << env.error().text();
    // Nothing was created in a folder that was refused.
    EXPECT_FALSE(fs::exists(install / "launcher.toml"));

    ASSERT_TRUE(testing::set_access(folder, testing::kEveryone, GENERIC_ALL, REVOKE_ACCESS));
    EXPECT_TRUE(Env::setup(args).has_value());
  }
}

// Whether nobody but the user, the system and the Administrators may open the file or folder at `path`
// (acl::only_user_may_open() of a handle that reads its access list).
bool only_user_may_open(const fs::path& path) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const auto only = platform::acl::only_user_may_open(handle);
  ::CloseHandle(handle);
  return only.value_or(false);
}

// What the start-up makes is private from the start: the settings file, the log and the state folders
// are the user's alone; the install folder and the folder made above it let nobody write them or what
// is made in them, and none of them lets Everyone in. (Wine keeps of an access list what a POSIX mode
// holds, and what it makes with the list its folder passes on lets Everyone read.)
TEST(EnvSetupWindows, WhatItMakesIsPrivate) {
  tsm::testing::TempDir temp;
  const LogFileGuard log_file;
  const fs::path install = temp.path() / "Games" / "Tesmir";
  const auto env = Env::setup(args_of({"--install-dir", platform::path_text(install), "--no-self-update", "--check"}));
  ASSERT_TRUE(env.has_value()) << env.error().text();
  const fs::path state = install / ".launcher";
  for (const fs::path& made : {install / "launcher.toml", state / "launcher.log", state, state / "downloads"}) {
    EXPECT_TRUE(only_user_may_open(made)) << platform::display(made);
  }
  for (const fs::path& made : {temp.path() / "Games", install, install / "launcher.toml", state / "launcher.log", state,
                               state / "downloads"}) {
    SCOPED_TRACE(platform::display(made));
    const auto descriptor = testing::descriptor_at(made);
    ASSERT_TRUE(descriptor);
    const auto facts = platform::acl::facts_of(descriptor.get());
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->writers, std::vector<platform::acl::Writer>{});
    EXPECT_EQ(facts->passed_on, std::vector<platform::acl::Writer>{});
    EXPECT_EQ(testing::allowed_to(descriptor.get(), "S-1-1-0"), 0u) << "Everyone";
  }
}

}  // namespace
}  // namespace launcher::env
