#include "platform/program_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fs_fixture.hpp"
#include "platform/fs.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using launcher::testing::exists_no_follow;
using launcher::testing::read_file;
using launcher::testing::TempDir;
using launcher::testing::write_file;

// Writes "<tag> <arguments>" to `ran` in its working folder.
std::string game_script(const std::string& tag) { return "#!/bin/sh\necho \"" + tag + " $*\" > ran\n"; }

void write_program(const fs::path& path, const std::string& content) {
  write_file(path, content);
  fs::permissions(path, fs::perms(0755));
}

// Whatever happens to the names between the open and the start, the opened file runs, in the opened
// folder. A script is started by its full path while that still leads to the opened file, so that its
// $0 names its own folder (the opened folder's final path, whatever link it was reached through);
// otherwise it is handed its open file (/dev/fd/N).
TEST(ProgramFile, WhatWasOpenedRunsWhateverTheNamesLeadToLater) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> change;
    const char* ran_in;  // the folder, below the test's, where the opened file wrote
    const char* zero;    // its $0 below the test's folder; nullptr: the open file, "/dev/fd/N"
    bool through_link = false;
  };
  const std::vector<Case> cases = {
      {"nothing changes", [](const fs::path&) {}, "bin", "bin/game"},
      {"its folder reached through a link", [](const fs::path&) {}, "bin", "bin/game", true},
      {"another file renamed over its name",
       [](const fs::path& folder) {
         write_program(folder / "other", game_script("swapped"));
         fs::rename(folder / "other", folder / "game");
       },
       "bin", nullptr},
      {"its name removed", [](const fs::path& folder) { fs::remove(folder / "game"); }, "bin", nullptr},
      {"its folder moved away and another put in its place",
       [](const fs::path& folder) {
         fs::rename(folder, folder.parent_path() / "moved");
         fs::create_directory(folder);
         write_program(folder / "game", game_script("swapped"));
       },
       "moved", "moved/game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path dir = fs::canonical(temp.path());
    const fs::path folder = dir / "bin";
    write_program(folder / "game", game_script("hashed") + "echo \"$0\" > zero\n");
    fs::create_directory_symlink(folder, dir / "link");
    const fs::path opened_at = c.through_link ? dir / "link" : folder;
    auto opened = Dir::open(opened_at);
    ASSERT_TRUE(opened.has_value());
    auto program = ProgramFile::open(*opened, "game");
    ASSERT_TRUE(program.has_value()) << program.error().message();
    EXPECT_EQ(program->path(), opened_at / "game");

    c.change(folder);
    auto child = spawn_program(*program, {"--server", "a b"}, &*opened);
    ASSERT_TRUE(child.has_value()) << child.error().message();
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(read_file(dir / c.ran_in / "ran"), "hashed --server a b\n");
    const std::string zero = read_file(dir / c.ran_in / "zero");
    if (c.zero != nullptr) {
      EXPECT_EQ(zero, (dir / c.zero).string() + "\n");
    } else {
      EXPECT_TRUE(zero.starts_with("/dev/fd/")) << zero;
    }
    if (std::string_view(c.ran_in) != "bin") {
      EXPECT_FALSE(exists_no_follow(folder / "ran"));
    }
  }
}

// The reader sees the whole file from its first byte, however often it is asked for.
TEST(ProgramFile, ReadFromStartGivesTheWholeContent) {
  TempDir dir;
  write_program(dir.path() / "game", game_script("x"));
  auto folder = Dir::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  auto program = ProgramFile::open(*folder, "game");
  ASSERT_TRUE(program.has_value());
  for (int i = 0; i < 2; ++i) {
    auto reader = program->read_from_start();
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->read_to_end().value_or(""), game_script("x"));
  }
}

// A program that is no script (here a copy of the shell) runs from its descriptor too, and neither it
// nor a script inherits any descriptor but the standard ones and, for a script, its own file.
TEST(ProgramFile, OnlyAScriptKeepsItsOwnDescriptor) {
  TempDir dir;
  fs::copy_file("/bin/sh", dir.path() / "shell");
  fs::permissions(dir.path() / "shell", fs::perms(0755));
  write_program(dir.path() / "script", "#!/bin/sh\nls /proc/self/fd > script-fds\n");
  auto folder = Dir::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  const auto inherited = [&](const std::string& name, const std::vector<std::string>& args) {
    auto program = ProgramFile::open(*folder, name);
    EXPECT_TRUE(program.has_value());
    if (!program) return std::vector<int>();
    fs::remove(dir.path() / name);  // what runs is the open file
    auto child = spawn_program(*program, args, &*folder);
    EXPECT_TRUE(child.has_value());
    if (!child) return std::vector<int>();
    EXPECT_EQ(child->wait(), 0);
    std::istringstream listed(read_file(dir.path() / (name + "-fds")));
    std::vector<int> fds;
    for (int fd = 0; listed >> fd;) fds.push_back(fd);
    return fds;
  };
  // The shell lists 0, 1, 2 and the descriptor `ls` opens itself.
  EXPECT_LE(inherited("shell", {"-c", "ls /proc/self/fd > shell-fds"}).size(), 4u);
  // The script's interpreter also holds the script.
  EXPECT_LE(inherited("script", {}).size(), 5u);
}

TEST(ProgramFile, FailuresToStartAreErrorsAndNothingRuns) {
  struct Case {
    const char* name;
    std::string content;
    mode_t mode;
    int error;
  };
  const std::vector<Case> cases = {
      {"no permission to run it", game_script("ran"), 0644, EACCES},
      {"a missing interpreter", "#!/nonexistent/interpreter\n", 0755, ENOENT},
      {"not a program", "plain text\n", 0755, ENOEXEC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.path() / "game", c.content);
    fs::permissions(dir.path() / "game", fs::perms(c.mode));
    auto folder = Dir::open(dir.path());
    ASSERT_TRUE(folder.has_value());
    auto program = ProgramFile::open(*folder, "game");
    ASSERT_TRUE(program.has_value());
    auto child = spawn_program(*program, {}, &*folder);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().errno_value(), c.error) << child.error().message();
    EXPECT_FALSE(exists_no_follow(dir.path() / "ran"));
  }
  // Only a regular file is opened, never through a link.
  TempDir dir;
  write_program(dir.path() / "game", game_script("x"));
  fs::create_symlink(dir.path() / "game", dir.path() / "link");
  fs::create_directory(dir.path() / "folder");
  auto folder = Dir::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(ProgramFile::open(*folder, "link").error().errno_value(), ELOOP);
  EXPECT_EQ(ProgramFile::open(*folder, "folder").error().message(), "not a regular file");
}

// Without a working folder the program runs in the caller's.
TEST(ProgramFile, WithoutAFolderTheCallersIsKept) {
  TempDir dir;
  write_program(dir.path() / "game", "#!/bin/sh\npwd > \"$1\"\n");
  auto folder = Dir::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  auto program = ProgramFile::open(*folder, "game");
  ASSERT_TRUE(program.has_value());
  const fs::path out = dir.path() / "pwd";
  auto child = spawn_program(*program, {out.string()}, nullptr);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(read_file(out), fs::current_path().string() + "\n");
}

}  // namespace
}  // namespace launcher::platform
