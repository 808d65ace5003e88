// The file-system services, the update lock and processes where only POSIX has them: links, FIFOs,
// modes, descriptors and started programs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs_fixture.hpp"
#include "platform/fs.hpp"
#include "platform/lock.hpp"
#include "platform/process.hpp"
#include "test_kit/wait.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using launcher::testing::read_file;
using launcher::testing::TempDir;
using launcher::testing::write_file;

TEST(PlatformPosixFsTest, AttributesDoNotFollowLinks) {
  TempDir dir;
  write_file(dir.path() / "file", "12345");
  fs::create_symlink(dir.path() / "file", dir.path() / "link");
  fs::create_symlink(dir.path() / "none", dir.path() / "dangling");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);

  const std::pair<const char*, FileKind> cases[] = {
      {"link", FileKind::Link}, {"dangling", FileKind::Link}, {"fifo", FileKind::Other}};
  for (const auto& [name, kind] : cases) {
    const auto attributes = read_attributes(dir.path() / name);
    ASSERT_TRUE(attributes.has_value()) << name;
    EXPECT_EQ(attributes->kind, kind) << name;
  }
  EXPECT_EQ(read_target_attributes(dir.path() / "link")->kind, FileKind::Regular);
  // A file where a folder is expected is ENOTDIR here.
  EXPECT_EQ(read_attributes(dir.path() / "file" / "x").error().errno_value(), ENOTDIR);
}

TEST(PlatformPosixFsTest, OpenRegularNeverBlocksOnAFifoNorFollowsALink) {
  TempDir dir;
  write_file(dir.path() / "file", "data");
  fs::create_symlink(dir.path() / "file", dir.path() / "link");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);

  auto file = File::open_regular(dir.path() / "file");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->read_to_end(), "data");
  EXPECT_NE(::fcntl(file->native(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(file->native(), F_GETFL) & O_NONBLOCK, 0);

  const auto fifo = File::open_regular(dir.path() / "fifo");  // would hang without O_NONBLOCK
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().message(), "not a regular file");
  EXPECT_EQ(File::open_regular(dir.path() / "link").error().errno_value(), ELOOP);
  EXPECT_EQ(File::open_or_create(dir.path() / "link").error().errno_value(), ELOOP);
  EXPECT_EQ(File::open_or_create(dir.path() / "fifo").error().message(), "not a regular file");
  EXPECT_EQ(File::create_new(dir.path() / "link").error().errno_value(), EEXIST);
}

TEST(PlatformPosixFsTest, FinalPathResolvesLinks) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "alias");
  const auto real = final_path(dir.path() / "real");
  ASSERT_TRUE(real.has_value());
  EXPECT_EQ(final_path(dir.path() / "alias"), real);
  EXPECT_EQ(*real, fs::canonical(dir.path() / "real"));
  EXPECT_TRUE(is_not_found(final_path(dir.path() / "none").error()));
}

TEST(PlatformPosixFsTest, ListFolderAndModes) {
  TempDir dir;
  write_file(dir.path() / "a", "");
  fs::create_symlink(dir.path() / "a", dir.path() / "c");
  ASSERT_EQ(::mkfifo((dir.path() / "d").c_str(), 0644), 0);
  auto entries = list_folder(dir.path());
  ASSERT_TRUE(entries.has_value());
  std::map<std::string, FileKind> kinds;
  for (const FolderEntry& entry : *entries) kinds[entry.name] = entry.kind;
  EXPECT_EQ(kinds,
            (std::map<std::string, FileKind>{{"a", FileKind::Regular}, {"c", FileKind::Link}, {"d", FileKind::Other}}));

  ASSERT_TRUE(set_file_mode(dir.path() / "a", 0755).has_value());
  EXPECT_EQ(read_attributes(dir.path() / "a")->mode, 0755);
  EXPECT_EQ(set_file_mode(dir.path() / "c", 0700).error().errno_value(), ELOOP);
  EXPECT_EQ(read_attributes(dir.path() / "a")->mode, 0755);
}

TEST(PlatformPosixFsTest, DisplayIsLossyUtf8) {
  EXPECT_EQ(display("/a/\xD0\xB8\xE2\x80\x94"), "/a/\xD0\xB8\xE2\x80\x94");
  EXPECT_EQ(display("/a/\xFF"
                    "b"),
            "/a/\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(display("/a/\xE2\x80"), "/a/\xEF\xBF\xBD");
  EXPECT_EQ(display("\xED\xA0\x80"), "\xEF\xBF\xBD");  // a UTF-16 surrogate
}

TEST(PlatformPosixLockTest, AStartedProgramDoesNotInheritTheLock) {
  TempDir dir;
  const fs::path path = dir.path() / "update.lock";
  auto lock = FileLock::try_lock(path);
  ASSERT_TRUE(lock.has_value());
  auto child = spawn("/bin/sleep", {"30"}, std::nullopt);
  ASSERT_TRUE(child.has_value());
  *lock = FileLock();
  const bool free_again = FileLock::try_lock(path).has_value();
  ::kill(child->pid(), SIGKILL);
  (void)child->wait();
  EXPECT_TRUE(free_again) << "the child kept the lock's descriptor";
}

// Libraries open descriptors without close-on-exec (libcurl's internal socket pair); none of them
// may reach the game or a relaunched launcher, only the standard streams do.
TEST(PlatformProcessTest, OnlyTheStandardStreamsAreInherited) {
  TempDir dir;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);  // deliberately without O_CLOEXEC
  const std::string probe = "ls /proc/self/fd > " + (dir.path() / "fds").string();
  auto child = spawn("/bin/sh", {"-c", probe}, std::nullopt);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->wait(), 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  // The shell sees 0, 1, 2 and the descriptor `ls` opens on /proc/self/fd itself.
  std::istringstream listed(read_file(dir.path() / "fds"));
  std::vector<int> fds;
  for (int fd = 0; listed >> fd;) fds.push_back(fd);
  for (int fd : fds) {
    EXPECT_TRUE(fd <= 3) << "descriptor " << fd << " was inherited";
  }
  EXPECT_GT(pipe_fds[1], 3) << "the test's own descriptors should lie above the ones the child may have";
}

TEST(PlatformProcessTest, ExitCodesArgumentsAndWorkingFolder) {
  TempDir dir;
  auto exit7 = spawn("/bin/sh", {"-c", "exit 7"}, std::nullopt);
  ASSERT_TRUE(exit7.has_value());
  EXPECT_GT(exit7->pid(), 0);
  EXPECT_EQ(exit7->wait(), 7);

  auto killed = spawn("/bin/sh", {"-c", "kill -9 $$"}, std::nullopt);
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->wait(), 1) << "a death by signal is exit code 1";

  auto in_folder =
      spawn("/bin/sh", {"-c", "pwd > out.txt; printf '%s|' \"$@\" >> out.txt", "sh", "a b", "--x"}, dir.path());
  ASSERT_TRUE(in_folder.has_value());
  EXPECT_EQ(in_folder->wait(), 0);
  EXPECT_EQ(read_file(dir.path() / "out.txt"), fs::canonical(dir.path()).string() + "\na b|--x|");
}

TEST(PlatformProcessTest, FailureToStartIsAnError) {
  TempDir dir;
  write_file(dir.path() / "not-executable", "#!/bin/sh\n");
  EXPECT_EQ(spawn(dir.path() / "none", {}, std::nullopt).error().errno_value(), ENOENT);
  // A bare name is never looked up in PATH.
  EXPECT_FALSE(spawn("no-such-program-anywhere", {}, std::nullopt).has_value());
  EXPECT_EQ(spawn("/bin/true", {}, dir.path() / "none").error().errno_value(), ENOENT);
  // Even root needs an execute bit to run a file.
  EXPECT_EQ(spawn(dir.path() / "not-executable", {}, std::nullopt).error().errno_value(), EACCES);
}

// The game client and a relaunched launcher must never be found through PATH: a bare name, and a
// relative path that the child would resolve in its working folder, are refused and nothing starts.
TEST(PlatformProcessTest, OnlyFullPathsAreStarted) {
  TempDir dir;
  const fs::path marker = dir.path() / "started";
  const std::vector<std::string> touch = {"-c", "touch '" + marker.string() + "'"};
  const std::pair<fs::path, std::optional<fs::path>> cases[] = {
      {"sh", std::nullopt},       // found in PATH by a search
      {"sh", fs::path("/bin")},   // present in the working folder
      {"bin/sh", fs::path("/")},  // relative to the working folder
      {"./sh", fs::path("/bin")},
  };
  for (const auto& [program, folder] : cases) {
    const auto child = spawn(program, touch, folder);
    ASSERT_FALSE(child.has_value()) << program;
    EXPECT_EQ(child.error().errno_value(), EINVAL) << program;
    EXPECT_EQ(child.error().message(), "not a full path: " + program.string());
  }
  EXPECT_FALSE(fs::exists(marker));
}

// The state letter of process `pid` in /proc ('Z' for a zombie); 0 once it is gone.
char process_state(pid_t pid) {
  std::istringstream stat(read_file("/proc/" + std::to_string(pid) + "/stat"));
  std::string id, name;
  char state = 0;
  stat >> id >> name >> state;
  return state;
}

bool becomes_zombie(pid_t pid) {
  return tsm::testing::wait_until([&] { return process_state(pid) == 'Z'; }, std::chrono::seconds(30));
}

// Children left running are reaped once they have ended, never waited for while they run.
TEST(PlatformProcessTest, EndedChildrenAreReapedAndRunningOnesAreLeft) {
  TempDir dir;
  const fs::path fifo = dir.path() / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto ended = spawn("/bin/true", {}, std::nullopt);
  auto running = spawn("/bin/sh", {"-c", "exec cat \"$0\" > /dev/null", fifo.string()}, std::nullopt);
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(running.has_value());
  ASSERT_TRUE(becomes_zombie(ended->pid()));

  EXPECT_TRUE(reap_ended_children()) << "a child still runs";
  EXPECT_EQ(::waitpid(ended->pid(), nullptr, WNOHANG), -1) << "reaped already";
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(::waitpid(running->pid(), nullptr, WNOHANG), 0) << "still running, still ours";

  // The reader ends once the FIFO's writer has come and gone.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ::close(writer);
  ASSERT_TRUE(becomes_zombie(running->pid()));
  (void)reap_ended_children();
  EXPECT_EQ(::waitpid(running->pid(), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(PlatformProcessTest, CurrentExe) {
  const auto exe = current_exe();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(*exe, fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(exe->filename(), "launcher_platform_posix_test");
  EXPECT_EQ(current_pid(), ::getpid());
}

// A Dir never follows a link at a name, so nothing it does can reach outside its folder.
TEST(PosixDir, LinksAreNotFollowed) {
  TempDir dir;
  fs::create_directories(dir.path() / "inner");
  write_file(dir.path() / "outside", "keep");
  fs::create_symlink(dir.path() / "outside", dir.path() / "inner" / "link");
  fs::create_directory_symlink(dir.path(), dir.path() / "inner" / "folder-link");
  auto inner = Dir::open(dir.path() / "inner");
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->open_folder("folder-link").error().errno_value(), ELOOP);
  EXPECT_EQ(inner->open_folder("link").error().errno_value(), ELOOP);
  EXPECT_EQ(inner->remove_folder("folder-link").error().errno_value(), ENOTDIR);
  EXPECT_EQ(inner->open_or_create("link").error().errno_value(), ELOOP);
  EXPECT_EQ(inner->open_append("link").error().errno_value(), ELOOP);
  EXPECT_EQ(inner->create_new("link").error().errno_value(), EEXIST);
  EXPECT_TRUE(inner->attributes("link")->is_link());
  EXPECT_EQ(inner->open_folder("folder-link/inner").error().errno_value(), EINVAL);
  ASSERT_TRUE(inner->remove_file("link").has_value());
  ASSERT_TRUE(inner->remove_file("folder-link").has_value());
  EXPECT_EQ(read_file(dir.path() / "outside"), "keep");
}

}  // namespace
}  // namespace launcher::platform
