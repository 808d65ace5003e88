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
#include "platform/fs.hpp"
#include "platform/io_error.hpp"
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

// Whatever is at the client's place that is not the installed file: the launcher's own text (nothing
// was downloaded, so it asks for a verification), nothing starts, and the next update hashes the file
// again.
TEST_F(ClientCheck, AClientChangedOnDiskIsNeverStartedAndLeavesTheIndex) {
  const ClientChanged changed{"bin/game.sh"};
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"same size and time, other bytes",
       [&] {
         const auto time = fs::last_write_time(exe());
         write_file(exe(), kSwapped);
         fs::last_write_time(exe(), time);
       }},
      {"shorter", [&] { write_file(exe(), "#!/bin/sh\n"); }},
      {"missing", [&] { fs::remove(exe()); }},
      {"its folder missing", [&] { fs::remove_all(exe().parent_path()); }},
      {"a file in place of its folder",
       [&] {
         fs::remove_all(exe().parent_path());
         write_file(exe().parent_path(), kGame);
       }},
      {"a folder in its place",
       [&] {
         fs::remove(exe());
         fs::create_directory(exe());
       }},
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
    ASSERT_TRUE(std::holds_alternative<ClientChanged>(checked.error()));
    EXPECT_EQ(std::get<ClientChanged>(checked.error()), changed);
    EXPECT_EQ(indexed(), (std::vector<std::string>{"data/a.pak"}));

    SetUp();
    change();
    auto command = game_command(dir_.path(), release_, settings(std::nullopt), {});
    ASSERT_TRUE(command.has_value());
    auto pid = start_checked(dir_.path(), release_, *command);
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(std::get<ClientChanged>(pid.error()), changed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(exe().parent_path() / "ran")));
  }
}

TEST(ClientChangedText, NamesTheFileAndTheVerificationInEitherLanguage) {
  const ClientChanged changed{"bin/game {x}.sh"};
  const std::string english = "bin/game {x}.sh was changed on disk — repair it with \"Verify game files\" in Settings";
  EXPECT_EQ(english_client_changed(changed), english);
  {
    const i18n::ScopedLanguage russian("ru");
    EXPECT_EQ(client_changed_message(changed),
              "Файл bin/game {x}.sh изменён на диске — восстановите его кнопкой «Проверить файлы игры» в "
              "настройках");
    // The English text, whatever the language in force.
    EXPECT_EQ(english_client_changed(changed), english);
  }
}

// A file or folder that cannot be opened or read is the system's error naming it; an error that says
// that the installed file is not there is the client changed on disk.
TEST(ClientOpenFailure, TheSystemsErrorOrAClientChangedOnDisk) {
  using platform::IoError;
  const fs::path where = fs::path("games") / "client" / "bin" / "game.sh";
  const std::string shown = platform::display(where);
  // As Windows reports a file that another program holds open without sharing.
  IoError held(std::error_code(EBUSY, platform::errno_category()),
               "The process cannot access the file because it is being used by another process.");
  held.system_code = 32;
  struct Case {
    const char* name;
    IoError error;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"missing", IoError::from_errno(ENOENT), true},
      {"a folder on the way is no folder", IoError::from_errno(ENOTDIR), true},
      {"a link", IoError::from_errno(ELOOP), true},
      {"not a regular file", IoError(std::make_error_code(std::errc::invalid_argument), "not a regular file"), true},
      {"no permission", IoError::from_errno(EACCES), false},
      {"held by another program without sharing", held, false},
      {"a read error", IoError::from_errno(EIO), false},
      {"no descriptor left", IoError::from_errno(EMFILE), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StartError error = classify_open_failure(where, "bin/game.sh", c.error);
    if (c.changed) {
      EXPECT_EQ(std::get<ClientChanged>(error), ClientChanged{"bin/game.sh"});
      continue;
    }
    const auto& io = std::get<IoError>(error);
    EXPECT_EQ(io.code, c.error.code);
    EXPECT_EQ(io.system_code, c.error.system_code);
    EXPECT_EQ(io.message(), shown + ": " + c.error.message());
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
