// Starting the game on Windows: the command, the checked start of exactly the installed file, and
// a client that cannot be swapped while it is checked and started.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "common/overloaded.hpp"
#include "launch_fixture.hpp"
#include "platform/fs.hpp"
#include "platform/io_error.hpp"
#include "startup/launch.hpp"
#include "child_program_win.hpp"

namespace launcher::launch {
namespace {

namespace fs = std::filesystem;
using testing::ChildRequest;
using testing::ClientCheck;
using testing::copy_this_program;
using testing::kChildFilter;
using testing::manifest;
using testing::settings;
using tsm::testing::read_file;
using tsm::testing::TempDir;
using tsm::testing::wait_for_file;

std::string text_of(const StartError& error) {
  return std::visit(common::Overloaded{[](const updater::UpdateError& e) { return e.fmt(); },
                                       [](const platform::IoError& e) { return e.message(); },
                                       [](const ClientChanged& e) { return english_client_changed(e); }},
                    error);
}

// The client is a copy of this test program, which writes "ran" and its arguments to `ran` in its
// working folder.
class WindowsClient : public ClientCheck {
 protected:
  [[nodiscard]] std::string client_exe() const override { return "bin/game.exe"; }
  [[nodiscard]] std::string game() const override { return read_file(platform::current_exe().value()); }
};

TEST_F(WindowsClient, TheInstalledProgramStartsInItsFolder) {
  auto command = game_command(dir_.path(), release_, settings("ru"), std::vector<std::string>{kChildFilter, "a b"});
  ASSERT_TRUE(command.has_value());
  const ChildRequest request("ran ran");
  auto pid = start_checked(dir_.path(), release_, *command);
  ASSERT_TRUE(pid.has_value()) << text_of(pid.error());
  ASSERT_TRUE(wait_for_file(exe().parent_path() / "ran"));
  EXPECT_EQ(read_file(exe().parent_path() / "ran"), "ran --server play.example:7777 --locale=ru a b");
  EXPECT_EQ(indexed(), (std::vector<std::string>{"bin/game.exe", "data/a.pak"}));
}

// A client that another program holds open without sharing: the system's error naming the file, and
// the index entry stays (the file may well be the installed one).
TEST_F(WindowsClient, AClientHeldWithoutSharingIsTheSystemsErrorAndKeepsItsEntry) {
  const HANDLE held =
      ::CreateFileW(exe().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto checked = verify_client_for_testing(dir_.path(), release_);
  ::CloseHandle(held);
  ASSERT_FALSE(checked.has_value());
  const auto* error = std::get_if<platform::IoError>(&checked.error());
  ASSERT_NE(error, nullptr) << text_of(checked.error());
  EXPECT_EQ(error->system_code, static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
  const std::string file = platform::display(dir_.path() / "client" / "bin" / "game.exe");
  EXPECT_TRUE(error->message().starts_with(file + ": ")) << error->message();
  EXPECT_EQ(indexed(), (std::vector<std::string>{"bin/game.exe", "data/a.pak"}));
}

// Between the check and the start the client and its folder are held: neither can be renamed, so
// what starts is what was hashed. Windows also refuses to rename a folder above them (it holds an
// open file), which keeps the held file's final path; Wine lets that folder go, and then the start
// fails, since the final path it gives is the old one: nothing else runs.
TEST_F(WindowsClient, NothingOnTheWayCanBeSwappedBetweenTheCheckAndTheStart) {
  auto command = game_command(dir_.path(), release_, settings(std::nullopt), std::vector<std::string>{kChildFilter});
  ASSERT_TRUE(command.has_value());
  tsm::testing::write_file(dir_.path() / "other.exe", "swapped");
  const auto moved = [](const fs::path& from, const fs::path& to) {
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  };
  bool client_moved = false;
  const ChildRequest request("ran ran");
  auto pid = start_checked(dir_.path(), release_, *command, [&] {
    EXPECT_FALSE(moved(dir_.path() / "other.exe", exe())) << "another file renamed over the client";
    EXPECT_FALSE(moved(exe().parent_path(), dir_.path() / "moved-bin")) << "the client's folder renamed";
    client_moved = moved(dir_.path() / "client", dir_.path() / "moved-client");
  });
  if (client_moved) {
    EXPECT_FALSE(pid.has_value());
    EXPECT_FALSE(fs::exists(dir_.path() / "moved-client" / "bin" / "ran"));
    GTEST_SKIP() << "this system renamed a folder that holds an open file (Windows refuses that)";
  }
  ASSERT_TRUE(pid.has_value()) << text_of(pid.error());
  ASSERT_TRUE(wait_for_file(exe().parent_path() / "ran"));
  EXPECT_EQ(read_file(exe().parent_path() / "ran"), "ran --server play.example:7777");
}

// Makes `folder` the current folder while it lives.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(previous_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path previous_;
};

TEST(LaunchStartWindows, RunsTheProgramInItsFolderWithTheArgumentVector) {
  TempDir dir;
  const fs::path program = dir.path() / "client" / "bin" / "game.exe";
  copy_this_program(program);
  // A relative install folder works whatever the working folder the child is given (a relative path
  // never leads to another drive, so the test moves to the drive and folder of its own).
  const InFolder here(dir.path().parent_path());
  const fs::path relative = dir.path().filename();
  const std::vector<std::string> extra = {kChildFilter, "a;b", "$(x)", "\"quoted\" \\"};
  auto command = game_command(relative, manifest("bin/game.exe"), settings("ru"), extra);
  ASSERT_TRUE(command.has_value());
  const ChildRequest request("ran ran");
  auto pid = start(*command);
  ASSERT_TRUE(pid.has_value()) << pid.error().message();
  ASSERT_TRUE(wait_for_file(program.parent_path() / "ran"));
  EXPECT_EQ(read_file(program.parent_path() / "ran"),
            "ran --server play.example:7777 --locale=ru a;b $(x) \"quoted\" \\");
}

TEST(LaunchStartWindows, FailuresToStartAreErrors) {
  TempDir dir;
  tsm::testing::write_file(dir.path() / "client" / "plain.exe", "not a program");
  for (const char* client_exe : {"missing.exe", "gone/game.exe", "plain.exe"}) {
    SCOPED_TRACE(client_exe);
    auto command = game_command(dir.path(), manifest(client_exe), settings(std::nullopt), {});
    ASSERT_TRUE(command.has_value());
    auto pid = start(*command);
    ASSERT_FALSE(pid.has_value());
    if (std::string_view(client_exe) != "plain.exe") {
      EXPECT_TRUE(platform::is_not_found(pid.error())) << pid.error().message();
    }
  }
}

}  // namespace
}  // namespace launcher::launch
