// The start-up on Windows refuses an install folder, or a folder of the launcher's in it, that other
// users may change, before it creates anything there.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace launcher::env
