#include "startup/launch.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fs_fixture.hpp"
#include "launch_fixture.hpp"
#include "platform/io_error.hpp"

namespace launcher::launch {
namespace {

namespace fs = std::filesystem;
using testing::ClientCheck;
using testing::manifest;
using testing::read_file;
using testing::settings;
using testing::TempDir;
using testing::write_file;

int wait_for(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(LaunchStart, RunsTheProgramInItsFolderWithTheArgumentVector) {
  TempDir dir;
  const fs::path program = dir.path() / "client" / "bin" / "game.sh";
  write_file(program,
             "#!/bin/sh\npwd > args.txt\nfor a in \"$@\"; do printf "
             "'[%s]\\n' \"$a\" >> args.txt; done\n");
  fs::permissions(program, fs::perms::owner_all);

  // A relative install folder works whatever the working folder the child is
  // given.
  const fs::path relative = fs::relative(dir.path(), fs::current_path());
  const std::vector<std::string> extra = {"a;b", "$(x)"};
  auto command = game_command(relative, manifest("bin/game.sh"), settings("ru"), extra);
  ASSERT_TRUE(command.has_value());
  auto pid = start(*command);
  ASSERT_TRUE(pid.has_value()) << pid.error().message();
  EXPECT_EQ(wait_for(*pid), 0);
  EXPECT_EQ(read_file(program.parent_path() / "args.txt"),
            fs::canonical(program.parent_path()).string() +
                "\n[--server]\n[play.example:7777]\n[--locale=ru]\n[a;b]\n[$(x)]\n");
}

TEST(LaunchStart, FailuresToStartAreErrors) {
  TempDir dir;
  write_file(dir.path() / "client" / "plain.exe", "not a program");
  // Readable by everyone, executable by nobody.
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir.path() / "client").c_str(), 0755);
  ::chmod((dir.path() / "client" / "plain.exe").c_str(), 0644);
  struct Case {
    std::string client_exe;
    int error;
  };
  const std::vector<Case> cases = {{"missing.exe", ENOENT}, {"gone/game.exe", ENOENT}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.client_exe);
    auto command = game_command(dir.path(), manifest(test.client_exe), settings(std::nullopt), {});
    ASSERT_TRUE(command.has_value());
    auto pid = start(*command);
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(pid.error().errno_value(), test.error) << pid.error().message();
  }
  // Without the execute permission (root ignores it, so check as an
  // unprivileged user).
  const int result = testing::run_unprivileged([&] {
    auto command = game_command(dir.path(), manifest("plain.exe"), settings(std::nullopt), {});
    if (!command) return 1;
    auto pid = start(*command);
    return !pid.has_value() && pid.error().errno_value() == EACCES ? 0 : 2;
  });
  if (result == -1) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(result, 0);
}

// The checked start runs the installed file, in its folder, and leaves the
// index as it was.
TEST_F(ClientCheck, TheInstalledFileStarts) {
  auto command = game_command(dir_.path(), release_, settings(std::nullopt), {});
  ASSERT_TRUE(command.has_value());
  auto pid = start_checked(dir_.path(), release_, *command);
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(wait_for(*pid), 0);
  EXPECT_EQ(read_file(exe().parent_path() / "ran"), "ok\n");
  EXPECT_EQ(indexed(), (std::vector<std::string>{"bin/game.sh", "data/a.pak"}));
}

// A script game is started by its full path, so that its $0 names its own
// folder (the install folder's final path, not the link the launcher was given)
// and a start script's `cd "$(dirname "$0")"` works.
class ScriptClient : public ClientCheck {
 protected:
  [[nodiscard]] std::string game() const override {
    return "#!/bin/sh\n{ echo \"$0\"; pwd; cd \"$(dirname \"$0\")\" && pwd; } "
           "> ran\n";
  }
};

TEST_F(ScriptClient, ItsDollarZeroIsItsFullPathThroughAnyLinkToTheInstallFolder) {
  const fs::path link = dir_.path() / "through-a-link";
  fs::create_directory_symlink(dir_.path(), link);
  const fs::path bin = fs::canonical(exe().parent_path());
  for (const fs::path& install : {dir_.path(), link}) {
    SCOPED_TRACE(install);
    fs::remove(exe().parent_path() / "ran");
    auto command = game_command(install, release_, settings(std::nullopt), {});
    ASSERT_TRUE(command.has_value());
    auto pid = start_checked(install, release_, *command);
    ASSERT_TRUE(pid.has_value());
    EXPECT_EQ(wait_for(*pid), 0);
    EXPECT_EQ(read_file(exe().parent_path() / "ran"),
              (bin / "game.sh").string() + "\n" + bin.string() + "\n" + bin.string() + "\n");
  }
}

// A FIFO at the client's place is not the installed file; opening it never
// blocks.
TEST_F(ClientCheck, AFifoInItsPlaceIsAClientChangedOnDisk) {
  fs::remove(exe());
  ASSERT_EQ(::mkfifo(exe().c_str(), 0700), 0);
  auto checked = verify_client_for_testing(dir_.path(), release_);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(std::get<ClientChanged>(checked.error()), ClientChanged{"bin/game.sh"});
  EXPECT_EQ(indexed(), (std::vector<std::string>{"data/a.pak"}));
}

// A client, or a folder on its way, that the player cannot open: the system's
// error naming it, and the index entry stays (nothing says that the file
// changed). Checked as an unprivileged user, who owns the install (and could
// drop the entry), since root opens anything.
TEST_F(ClientCheck, AClientThatCannotBeOpenedIsTheSystemsErrorAndKeepsItsEntry) {
  const fs::path install = dir_.path();
  for (const fs::path& owned :
       {install, install / "client", exe().parent_path(), exe(), install / ".launcher", index_path()}) {
    testing::give_to_nobody(owned);
  }
  for (const fs::path& denied : {exe(), exe().parent_path()}) {
    SCOPED_TRACE(denied);
    const auto mode = fs::status(denied).permissions();
    fs::permissions(denied, fs::perms::none);
    const std::string expected = denied.string() + ": " + std::strerror(EACCES);
    // The index is read as its owner reads it (the state files of another user
    // are not read).
    const int result = testing::run_unprivileged([&] {
      auto checked = verify_client_for_testing(install, release_);
      if (checked || !std::holds_alternative<platform::IoError>(checked.error())) return 1;
      const auto& error = std::get<platform::IoError>(checked.error());
      if (error.errno_value() != EACCES || error.message() != expected) return 2;
      return indexed() == std::vector<std::string>{"bin/game.sh", "data/a.pak"} ? 0 : 3;
    });
    fs::permissions(denied, mode);
    if (result == -1) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(result, 0) << "1: not the system's error, 2: another error or "
                            "text, 3: the entry was dropped";
  }
}

}  // namespace
}  // namespace launcher::launch
