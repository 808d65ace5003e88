// Program files held from their hash to their start on Windows: while held, nobody can change what
// the name leads to, and what starts is the held file, in the held folder.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs_fixture.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/program_file.hpp"
#include "platform/system_error_win.hpp"
#include "test_files/files.hpp"
#include "child_program_win.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using launcher::testing::ChildRequest;
using launcher::testing::copy_this_program;
using launcher::testing::kChildFilter;
using tsm::testing::read_file;
using tsm::testing::TempDir;
using tsm::testing::write_file;

bool move_over(const fs::path& from, const fs::path& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

TEST(ProgramFileWindows, WhileHeldNobodyChangesItAndTheHeldFileRuns) {
  TempDir dir;
  const fs::path folder = dir.path() / "bin";
  const fs::path game = folder / "game.exe";
  copy_this_program(game);
  write_file(folder / "other.exe", "swapped");
  auto opened = Dir::open(folder);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::optional<ProgramFile> program;
  {
    auto held = ProgramFile::open(*opened, "game.exe");
    ASSERT_TRUE(held.has_value()) << held.error().message();
    program.emplace(std::move(*held));
  }
  EXPECT_EQ(program->path(), game);

  EXPECT_FALSE(move_over(folder / "other.exe", game)) << "another file renamed over it";
  EXPECT_FALSE(move_over(game, folder / "moved.exe")) << "it renamed away";
  EXPECT_FALSE(::DeleteFileW(game.c_str())) << "it deleted";
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE writer =
      ::CreateFileW(game.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "it opened for writing";
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  EXPECT_FALSE(move_over(folder, dir.path() / "moved")) << "its folder renamed";

  {
    const ChildRequest request("ran ran");
    auto child = spawn_program(*program, {kChildFilter, "--server", "a b"}, &*opened);
    ASSERT_TRUE(child.has_value()) << child.error().message();
    EXPECT_EQ(child->wait(), 0);
  }
  EXPECT_EQ(read_file(folder / "ran"), "ran --server a b");

  // Once it is let go, its name is free to change again.
  program.reset();
  EXPECT_TRUE(move_over(folder / "other.exe", game));
}

// The reader sees the whole file from its first byte, however often it is asked for.
TEST(ProgramFileWindows, ReadFromStartGivesTheWholeContent) {
  TempDir dir;
  copy_this_program(dir.path() / "game.exe");
  auto folder = Dir::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  auto program = ProgramFile::open(*folder, "game.exe");
  ASSERT_TRUE(program.has_value());
  const std::string content = read_file(dir.path() / "game.exe");
  for (int i = 0; i < 2; ++i) {
    auto reader = program->read_from_start();
    ASSERT_TRUE(reader.has_value());
    EXPECT_TRUE(reader->read_to_end().value_or("") == content);
  }
}

TEST(ProgramFileWindows, OnlyAProgramImageStartsAndNothingElseOpens) {
  TempDir dir;
  write_file(dir.path() / "plain.exe", "plain text\r\n");
  write_file(dir.path() / "start.bat", "@echo ran > ran\r\n");
  fs::create_directories(dir.path() / "folder");
  auto folder = Dir::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  for (const char* name : {"plain.exe", "start.bat"}) {
    SCOPED_TRACE(name);
    auto program = ProgramFile::open(*folder, name);
    ASSERT_TRUE(program.has_value()) << program.error().message();
    auto child = spawn_program(*program, {}, &*folder);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().errno_value(), ENOEXEC);
    EXPECT_EQ(child.error().message(), "not a program");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));

  EXPECT_EQ(ProgramFile::open(*folder, "folder").error().message(), "not a regular file");
  EXPECT_EQ(ProgramFile::open(*folder, "missing.exe").error().errno_value(), ENOENT);
  for (const char* name : {"folder\\plain.exe", "..", "C:plain.exe", ""}) {
    EXPECT_EQ(ProgramFile::open(*folder, name).error().errno_value(), EINVAL) << name;
  }
}

// A program image named as a batch file is not started either: Windows would hand it to the command
// interpreter by that name, whatever its content.
TEST(ProgramFileWindows, AProgramNamedAsABatchFileIsRefusedByItsName) {
  TempDir dir;
  auto folder = Dir::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  for (const char* name : {"game.bat", "OTHER.CMD", "third.Bat"}) {
    SCOPED_TRACE(name);
    copy_this_program(dir.path() / name);
    auto program = ProgramFile::open(*folder, name);
    ASSERT_TRUE(program.has_value()) << program.error().message();
    const ChildRequest request("ran ran");
    auto child = spawn_program(*program, {kChildFilter}, &*folder);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().errno_value(), ENOEXEC);
    EXPECT_TRUE(child.error().message().starts_with("a batch file is not started: ")) << child.error().message();
    EXPECT_TRUE(child.error().message().ends_with(name)) << child.error().message();
  }
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));
}

// Without a working folder the program runs in the caller's.
TEST(ProgramFileWindows, WithoutAFolderTheCallersIsKept) {
  TempDir dir;
  copy_this_program(dir.path() / "game.exe");
  auto folder = Dir::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  auto program = ProgramFile::open(*folder, "game.exe");
  ASSERT_TRUE(program.has_value());
  const fs::path out = dir.path() / "cwd";
  const ChildRequest request("cwd " + win32::utf8(out.native()));
  auto child = spawn_program(*program, {kChildFilter}, nullptr);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  EXPECT_EQ(child->wait(), 0);
  EXPECT_TRUE(fs::equivalent(fs::path(win32::wide(read_file(out))), fs::current_path()));
}

// A copy of this test program at `path`, through the launcher's own calls (which take any length).
void copy_this_program_to(const fs::path& path) {
  auto source = File::open_read(current_exe().value());
  auto copy = File::create_new(path);
  ASSERT_TRUE(source.has_value() && copy.has_value());
  ASSERT_TRUE(copy->copy_from(*source).has_value());
}

// Where the child named by `out` ran.
std::expected<Attributes, IoError> ran_in(const fs::path& out) {
  return read_target_attributes(path_from_text(read_file(out)));
}

// A working folder beyond MAX_PATH is reached by its short names, where CreateProcessW takes none that
// long.
TEST(ProgramFileWindows, AWorkingFolderBeyondMaxPathIsReachedByItsShortNames) {
  TempDir dir;
  const launcher::testing::DeepFolder deep(dir.path(), 5);
  copy_this_program_to(dir.path() / "game.exe");
  auto folder = Dir::open(dir.path());
  auto working = Dir::open(deep.path());
  ASSERT_TRUE(folder.has_value() && working.has_value());
  auto program = ProgramFile::open(*folder, "game.exe");
  ASSERT_TRUE(program.has_value()) << program.error().message();
  const fs::path out = dir.path() / "cwd";
  const ChildRequest request("cwd " + win32::utf8(out.native()));
  auto child = spawn_program(*program, {kChildFilter}, &*working);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  EXPECT_EQ(child->wait(), 0);
  const auto where = ran_in(out);
  ASSERT_TRUE(where.has_value()) << read_file(out);
  EXPECT_TRUE(where->same_file(working->own_attributes().value())) << read_file(out);
}

// A program beyond MAX_PATH starts in its folder by its short names; where it has none that are short
// enough, and under Wine (which starts no such program by any name), it is "path too long", and
// nothing starts.
TEST(ProgramFileWindows, AProgramBeyondMaxPathStartsByItsShortNamesOrIsTooLong) {
  TempDir dir;
  const launcher::testing::DeepFolder deep(dir.path(), 5);
  copy_this_program_to(deep.path() / "game.exe");
  auto folder = Dir::open(deep.path());
  ASSERT_TRUE(folder.has_value());
  auto program = ProgramFile::open(*folder, "game.exe");
  ASSERT_TRUE(program.has_value()) << program.error().message();
  const fs::path out = dir.path() / "cwd";
  const ChildRequest request("cwd " + win32::utf8(out.native()));
  auto child = spawn_program(*program, {kChildFilter}, &*folder);
  if (launcher::testing::under_wine() || !child) {
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().errno_value(), ENAMETOOLONG);
    EXPECT_EQ(child.error().message(), "path too long");
    EXPECT_FALSE(fs::exists(out));
    return;
  }
  EXPECT_EQ(child->wait(), 0);
  const auto where = ran_in(out);
  ASSERT_TRUE(where.has_value()) << read_file(out);
  EXPECT_TRUE(where->same_file(folder->own_attributes().value())) << read_file(out);
}

}  // namespace
}  // namespace launcher::platform
