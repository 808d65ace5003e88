#include "startup/env.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "env_fixture.hpp"
#include "fs_fixture.hpp"

namespace launcher::env {
namespace {

namespace fs = std::filesystem;
using launcher::testing::args_of;
using launcher::testing::read_file;
using launcher::testing::TempDir;
using launcher::testing::write_file;

TEST(EnvSetup, RefusesInstallClientAndStateFoldersOthersCanChange) {
  for (const char* sub : {"", "client", ".launcher", ".launcher/downloads"}) {
    SCOPED_TRACE(sub);
    TempDir temp;
    const fs::path install = fs::canonical(temp.path());
    const fs::path folder = *sub ? install / sub : install;
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0757), 0);
    auto env = Env::setup(args_of({"--install-dir", install.string(), "--no-self-update", "--check"}));
    ASSERT_FALSE(env.has_value());
    EXPECT_EQ(env.error().text(), "unsafe permissions on " + folder.string() + ": other users may write to it (owner " +
                                      std::to_string(::geteuid()) + ", mode 0757); run: chmod go-w '" +
                                      folder.string() + "'");
    // Nothing was created in a folder that was refused.
    EXPECT_FALSE(fs::exists(install / "launcher.toml"));
    if (*sub != '.') {
      EXPECT_FALSE(fs::exists(install / ".launcher" / "launcher.log"));
    }

    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_TRUE(Env::setup(args_of({"--install-dir", install.string(), "--no-self-update", "--check"})).has_value());
  }
}

TEST(EnvSetup, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  TempDir temp;
  const fs::path install = fs::canonical(temp.path());
  fs::create_directories(install / "client");
  ASSERT_EQ(::chown((install / "client").c_str(), testing::kNobody, testing::kNobody), 0);
  auto env = Env::setup(args_of({"--install-dir", install.string(), "--no-self-update", "--check"}));
  ASSERT_FALSE(env.has_value());
  EXPECT_EQ(env.error().text(), "unsafe owner of " + (install / "client").string() +
                                    ": it belongs to user 65534 (mode 0755), not to user 0 running the launcher; "
                                    "run as root: "
                                    "chown 0 '" +
                                    (install / "client").string() + "'");
}

// The launcher's own state is the user's alone: folders an older build left 0755 become 0700, and the
// log and the default settings file are made 0600 (whatever the umask lets through), a new log as an
// older build's log of 0644, which keeps what it held.
TEST(EnvSetup, StateFoldersLogAndSettingsAreTheUsersAlone) {
  const auto mode = [](const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01;
  };
  for (const bool old_log : {false, true}) {
    SCOPED_TRACE(old_log ? "an older build's log" : "no log yet");
    TempDir temp;
    const fs::path install = fs::canonical(temp.path());
    fs::create_directories(install / ".launcher" / "downloads");
    for (const char* folder : {".launcher", ".launcher/downloads"}) ::chmod((install / folder).c_str(), 0755);
    const fs::path log = install / ".launcher" / "launcher.log";
    if (old_log) {
      write_file(log, "an older line\n");
      ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    }
    const mode_t previous = ::umask(0);
    auto env = Env::setup(args_of({"--install-dir", install.string(), "--no-self-update", "--check"}));
    ::umask(previous);
    ASSERT_TRUE(env.has_value()) << env.error().text();
    EXPECT_EQ(mode(install / ".launcher"), 0700u);
    EXPECT_EQ(mode(install / ".launcher" / "downloads"), 0700u);
    EXPECT_EQ(mode(log), 0600u);
    EXPECT_EQ(mode(install / "launcher.toml"), 0600u);
    if (old_log) {
      EXPECT_TRUE(read_file(log).starts_with("an older line\n"));
    }
  }
}

}  // namespace
}  // namespace launcher::env
