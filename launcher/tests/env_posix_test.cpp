#include "startup/env.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "env_fixture.hpp"
#include "fs_fixture.hpp"

namespace launcher::env {
namespace {

namespace fs = std::filesystem;
using launcher::platform::mode_text;
using launcher::testing::args_of;
using launcher::testing::LogFileGuard;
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
                                    "run the launcher as the owner (user 65534) instead");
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

// Whose a settings file is, and who runs the launcher: the player is uid 54321 when the tests run as
// root, else the user running them.
enum class Who { Player, Root };

// Only the install folder's own launcher.toml is the launcher's to make private, and only when it is
// the player's and the player is not root: a file of root's, and any file that --config names, keep
// the mode their owner gave them (root's shared file stays one that every user may read, whoever ran
// the launcher). A file is read unless others may change it, and a save from the Settings dialog
// writes it with the mode that the read left it. The cases of root's need root.
TEST(EnvSetup, OnlyThePlayersOwnSettingsFileInTheInstallFolderIsMadePrivate) {
  struct Case {
    Who owner;
    Who runs;
    bool named;  // given with --config; else the install folder's own launcher.toml
    mode_t before;
    mode_t after;
    bool read;
  };
  const std::vector<Case> cases = {
      {Who::Player, Who::Player, false, 0644, 0600, true},  {Who::Player, Who::Player, false, 0640, 0600, true},
      {Who::Player, Who::Player, false, 0604, 0600, true},  {Who::Player, Who::Player, false, 0600, 0600, true},
      {Who::Player, Who::Player, false, 0664, 0664, false}, {Who::Player, Who::Player, true, 0644, 0644, true},
      {Who::Player, Who::Player, true, 0640, 0640, true},   {Who::Root, Who::Player, false, 0644, 0644, true},
      {Who::Root, Who::Player, true, 0644, 0644, true},     {Who::Root, Who::Root, false, 0644, 0644, true},
      {Who::Root, Who::Root, true, 0644, 0644, true},       {Who::Root, Who::Root, true, 0640, 0640, true},
  };
  const bool as_root = ::geteuid() == 0;
  const uid_t player = testing::unprivileged_user(testing::kUnusedUser);
  const std::string content = "channel = \"beta\"\n";
  for (const Case& c : cases) {
    const auto uid = [&](Who who) { return who == Who::Root ? uid_t{0} : player; };
    const std::string name = std::string(c.owner == Who::Root ? "root's " : "the player's ") +
                             (c.named ? "--config file" : "launcher.toml") + " of " + mode_text(c.before) +
                             (c.runs == Who::Root ? ", root runs" : ", the player runs");
    SCOPED_TRACE(name);
    if (!as_root && (c.owner == Who::Root || c.runs == Who::Root)) {
      std::printf("skipped %s: a file or a run of root's needs root\n", name.c_str());
      continue;
    }
    TempDir temp;
    const LogFileGuard log_file;
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    const fs::path install = temp.path() / "install";
    fs::create_directories(install);
    // A --config file lies in a folder of the user who runs the launcher, so that a save can replace it.
    const fs::path settings = c.named ? temp.path() / "shared" / "shared.toml" : install / "launcher.toml";
    fs::create_directories(settings.parent_path());
    write_file(settings, content);
    ASSERT_EQ(::chmod(settings.c_str(), c.before), 0);
    if (as_root) {
      ASSERT_EQ(::chown(install.c_str(), uid(c.runs), uid(c.runs)), 0);
      ASSERT_EQ(::chown(settings.parent_path().c_str(), uid(c.runs), uid(c.runs)), 0);
      ASSERT_EQ(::chown(settings.c_str(), uid(c.owner), uid(c.owner)), 0);
    }
    std::vector<std::string> words = {"--install-dir", install.string(), "--no-self-update", "--check"};
    if (c.named) words.insert(words.end(), {"--config", settings.string()});
    const cli::Args args = args_of(words);
    // 0: the settings were read; 1: they were reported unusable; 2: the start-up failed.
    const auto start = [&] {
      const auto env = Env::setup(args);
      const std::string problem = env ? env->settings_problem.value_or("") : env.error().text();
      if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
      if (!env) return 2;
      if (env->settings_problem) return 1;
      return env->config.channel == "beta" ? 0 : 3;
    };
    const int code = c.runs == Who::Root ? start() : testing::run_unprivileged(start, testing::kUnusedUser);
    if (code == -1) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(code, c.read ? 0 : 1);
    struct stat st {};
    ASSERT_EQ(::lstat(settings.c_str(), &st), 0);
    EXPECT_EQ(mode_text(st.st_mode), mode_text(c.after));
    EXPECT_EQ(st.st_uid, uid(c.owner));
    EXPECT_EQ(read_file(settings), content);

    if (!c.read) continue;
    const auto save = [&] {
      const auto env = Env::setup(args);
      if (!env) return 2;
      return env->loaded_config.save(env->settings_path, env->settings_change) ? 0 : 1;
    };
    EXPECT_EQ(c.runs == Who::Root ? save() : testing::run_unprivileged(save, testing::kUnusedUser), 0);
    ASSERT_EQ(::lstat(settings.c_str(), &st), 0);
    EXPECT_EQ(mode_text(st.st_mode), mode_text(c.after)) << "after a save";
  }
}

}  // namespace
}  // namespace launcher::env
