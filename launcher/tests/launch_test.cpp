#include "startup/launch.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "engine/state.hpp"
#include "fs_fixture.hpp"
#include "manifest_fixture.hpp"
#include "release_manifest/digest.hpp"
#include "texts/i18n.hpp"

namespace launcher::launch {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

config::Config settings(std::optional<std::string> language) {
  config::Config config = config::Config::defaults();
  config.server = "play.example:7777";
  config.language = std::move(language);
  return config;
}

release_manifest::manifest::Manifest manifest(std::string client_exe) {
  release_manifest::manifest::Manifest m = testing::example_manifest();
  m.client_exe = std::move(client_exe);
  return m;
}

int wait_for(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(LaunchArgs, ServerThenLocaleWhenTheLanguageHasACatalogue) {
  struct Case {
    std::optional<std::string> language;
    std::optional<std::string> code;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"ru", "ru", {"--server", "play.example:7777", "--locale=ru"}},
      {"en", "en", {"--server", "play.example:7777", "--locale=en"}},
      {std::nullopt, std::nullopt, {"--server", "play.example:7777"}},
      {"de", std::nullopt, {"--server", "play.example:7777"}},
      {"RU", std::nullopt, {"--server", "play.example:7777"}},
  };
  // What the window shows does not matter for an automatic setting.
  i18n::set_locale("ru");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.language.value_or("auto"));
    EXPECT_EQ(catalog_language(test.language), test.code);
    EXPECT_EQ(client_args(settings(test.language)), test.args);
  }
  i18n::set_locale("en");
}

TEST(LaunchCommand, ProgramFolderAndTrailingArguments) {
  const fs::path install = "/games/tsm";
  const std::vector<std::string> extra = {"-windowed", "--server", "evil:1", "a b"};
  auto command = game_command(install, manifest("bin/game.exe"), settings("ru"), extra);
  ASSERT_TRUE(command.has_value()) << command.error().message();
  EXPECT_EQ(command->program, fs::path("/games/tsm/client/bin/game.exe"));
  EXPECT_EQ(command->working_folder, fs::path("/games/tsm/client/bin"));
  EXPECT_EQ(command->args, (std::vector<std::string>{"--server", "play.example:7777", "--locale=ru", "-windowed",
                                                     "--server", "evil:1", "a b"}));

  auto flat = game_command(install, manifest("game.exe"), settings(std::nullopt), {});
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ(flat->program, fs::path("/games/tsm/client/game.exe"));
  EXPECT_EQ(flat->working_folder, fs::path("/games/tsm/client"));
  EXPECT_EQ(flat->args, (std::vector<std::string>{"--server", "play.example:7777"}));
}

TEST(LaunchCommand, ClientExeBreakingThePathRulesIsAnError) {
  for (const std::string bad : {"../launcher", "/bin/sh", "bin//game", "", "bin\\game.exe", "./game"}) {
    SCOPED_TRACE(bad);
    auto command = game_command("/games/tsm", manifest(bad), settings(std::nullopt), {});
    ASSERT_FALSE(command.has_value());
    EXPECT_EQ(command.error().tag(), 0u);
    EXPECT_EQ(client_exe_path("/games/tsm", manifest(bad)).error(), command.error());
  }
}

TEST(LaunchStart, RunsTheProgramInItsFolderWithTheArgumentVector) {
  TempDir dir;
  const fs::path program = dir.path() / "client" / "bin" / "game.sh";
  write_file(program, "#!/bin/sh\npwd > args.txt\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> args.txt; done\n");
  fs::permissions(program, fs::perms::owner_all);

  // A relative install folder works whatever the working folder the child is given.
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
  // Without the execute permission (root ignores it, so check as an unprivileged user).
  const int result = testing::run_unprivileged([&] {
    auto command = game_command(dir.path(), manifest("plain.exe"), settings(std::nullopt), {});
    if (!command) return 1;
    auto pid = start(*command);
    return !pid.has_value() && pid.error().errno_value() == EACCES ? 0 : 2;
  });
  if (result == -1) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(result, 0);
}

// --- The client check before every start ---------------------------------------------------------

class ClientCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove(exe_);
    write_file(exe_, kGame);
    fs::permissions(exe_, fs::perms::owner_all);
    release_ = testing::manifest_with(
        {testing::file_entry("bin/game.sh", kGame.size(), release_manifest::digest::sha256_bytes(kGame), true),
         testing::file_entry("data/a.pak", 1, testing::digest_of(0x22))});
    // The hash index vouches for both files, as an update leaves it.
    state::HashIndex index;
    index.entries["bin/game.sh"] = {.size = kGame.size(), .mtime_ns = 1, .sha256 = release_.files[0].sha256};
    index.entries["data/a.pak"] = {.size = 1, .mtime_ns = 1, .sha256 = testing::digest_of(0x22)};
    fs::create_directories(dir_.path() / ".launcher");
    ASSERT_TRUE(state::write_index(index, index_path()).has_value());
  }

  [[nodiscard]] fs::path index_path() const { return dir_.path() / ".launcher" / "index.json"; }
  [[nodiscard]] std::vector<std::string> indexed() const {
    std::vector<std::string> paths;
    for (const auto& [path, entry] : state::read_index(index_path()).entries) paths.push_back(path);
    return paths;
  }

  // Writes "ran" beside itself when it runs; the swapped copy below has the same size.
  inline static const std::string kGame = "#!/bin/sh\necho ok > ran\n";
  inline static const std::string kSwapped = "#!/bin/sh\necho no > ran\n";
  TempDir dir_;
  fs::path exe_ = dir_.path() / "client" / "bin" / "game.sh";
  release_manifest::manifest::Manifest release_;
};

TEST_F(ClientCheck, TheInstalledFilePassesAndStarts) {
  EXPECT_TRUE(verify_client(dir_.path(), release_).has_value());
  auto command = game_command(dir_.path(), release_, settings(std::nullopt), {});
  ASSERT_TRUE(command.has_value());
  auto pid = start_checked(dir_.path(), release_, *command);
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(wait_for(*pid), 0);
  EXPECT_EQ(read_file(exe_.parent_path() / "ran"), "ok\n");
  EXPECT_EQ(indexed(), (std::vector<std::string>{"bin/game.sh", "data/a.pak"}));
}

TEST_F(ClientCheck, AnyOtherFileIsCorruptIsNeverStartedAndLeavesTheIndex) {
  const updater::UpdateError corrupt{updater::UpdateError::Corrupt{"bin/game.sh"}};
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"same size and time, other bytes",
       [&] {
         const auto time = fs::last_write_time(exe_);
         write_file(exe_, kSwapped);
         fs::last_write_time(exe_, time);
       }},
      {"shorter", [&] { write_file(exe_, "#!/bin/sh\n"); }},
      {"missing", [&] { fs::remove(exe_); }},
      {"a link to a copy",
       [&] {
         write_file(dir_.path() / "copy.sh", kGame);
         fs::remove(exe_);
         fs::create_symlink(dir_.path() / "copy.sh", exe_);
       }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    SetUp();
    change();
    auto checked = verify_client(dir_.path(), release_);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(std::get<updater::UpdateError>(checked.error()), corrupt);
    EXPECT_EQ(std::get<updater::UpdateError>(checked.error()).fmt(),
              "Downloaded bin/game.sh is corrupt (SHA-256 mismatch twice)");
    EXPECT_EQ(indexed(), (std::vector<std::string>{"data/a.pak"}));

    SetUp();
    change();
    auto command = game_command(dir_.path(), release_, settings(std::nullopt), {});
    ASSERT_TRUE(command.has_value());
    auto pid = start_checked(dir_.path(), release_, *command);
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(std::get<updater::UpdateError>(pid.error()), corrupt);
    EXPECT_FALSE(testing::exists_no_follow(exe_.parent_path() / "ran"));
  }
}

TEST_F(ClientCheck, AClientExeOutsideTheClientFolderIsAFilesError) {
  release_.client_exe = "../launcher.toml";
  auto checked = verify_client(dir_.path(), release_);
  ASSERT_FALSE(checked.has_value());
  const auto& error = std::get<updater::UpdateError>(checked.error());
  EXPECT_TRUE(std::holds_alternative<updater::UpdateError::Files>(error.value));
}

}  // namespace
}  // namespace launcher::launch
