#include "startup/launch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "launch_fixture.hpp"
#include "texts/i18n.hpp"

namespace launcher::launch {
namespace {

namespace fs = std::filesystem;
using testing::ClientCheck;
using testing::manifest;
using testing::settings;
using tsm::testing::write_file;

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
    EXPECT_TRUE(std::holds_alternative<fsx::FsxError::InvalidPath>(command.error().value));
    EXPECT_EQ(client_exe_path("/games/tsm", manifest(bad)).error(), command.error());
  }
}

// --- The client check before every start ---------------------------------------------------------

TEST_F(ClientCheck, TheInstalledFilePasses) {
  EXPECT_TRUE(verify_client_for_testing(dir_.path(), release_).has_value());
  EXPECT_EQ(indexed(), (std::vector<std::string>{"bin/game.sh", "data/a.pak"}));
}

TEST_F(ClientCheck, AnyOtherFileIsCorruptIsNeverStartedAndLeavesTheIndex) {
  const updater::UpdateError corrupt{updater::UpdateError::Corrupt{"bin/game.sh"}};
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"same size and time, other bytes",
       [&] {
         const auto time = fs::last_write_time(exe());
         write_file(exe(), kSwapped);
         fs::last_write_time(exe(), time);
       }},
      {"shorter", [&] { write_file(exe(), "#!/bin/sh\n"); }},
      {"missing", [&] { fs::remove(exe()); }},
      {"a link to a copy",
       [&] {
         write_file(dir_.path() / "copy.sh", kGame);
         fs::remove(exe());
         std::error_code error;  // where links cannot be made, nothing is left at the name
         fs::create_symlink(dir_.path() / "copy.sh", exe(), error);
       }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    SetUp();
    change();
    auto checked = verify_client_for_testing(dir_.path(), release_);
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
    EXPECT_FALSE(fs::exists(fs::symlink_status(exe().parent_path() / "ran")));
  }
}

TEST_F(ClientCheck, AClientExeOutsideTheClientFolderIsAFilesError) {
  release_.client_exe = "../launcher.toml";
  auto checked = verify_client_for_testing(dir_.path(), release_);
  ASSERT_FALSE(checked.has_value());
  const auto& error = std::get<updater::UpdateError>(checked.error());
  EXPECT_TRUE(std::holds_alternative<updater::UpdateError::Files>(error.value));
}

}  // namespace
}  // namespace launcher::launch
