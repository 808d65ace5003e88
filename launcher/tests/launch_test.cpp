#include "launch.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs_fixture.hpp"
#include "i18n.hpp"
#include "manifest_fixture.hpp"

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

}  // namespace
}  // namespace launcher::launch
