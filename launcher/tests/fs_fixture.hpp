#pragma once
// Test helpers for file-system tests: the shared temporary folder and file helpers, a path's own
// existence and modification time, and (POSIX) a way to run a check as an unprivileged user (root
// ignores permission bits).

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "test_files/files.hpp"

namespace launcher::testing {

using tsm::testing::read_file;
using tsm::testing::TempDir;
using tsm::testing::write_file;

#ifdef _WIN32

// Whether anything is at `path`, a link itself included.
inline bool exists_no_follow(const std::filesystem::path& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Removes the folder `path` and everything in it through the launcher's own calls, which take paths
// of any length (std::filesystem's remove_all() gives up beyond MAX_PATH under Wine).
inline void remove_tree(const std::filesystem::path& path) {
  for (const platform::FolderEntry& entry :
       platform::list_folder(path).value_or(std::vector<platform::FolderEntry>{})) {
    const std::filesystem::path inner = path / platform::path_from_text(entry.name);
    if (entry.kind == platform::FileKind::Folder) {
      remove_tree(inner);
    } else {
      (void)platform::remove_file(inner);
    }
  }
  if (auto parent = platform::Dir::open(path.parent_path())) {
    (void)parent->remove_folder(platform::path_text(path.filename()));
  }
}

// A folder `names` levels of 60 letters each below `base` ("aaa...\\bbb...\\..."), made through the
// launcher's own calls and removed with everything in it when the value goes away.
class DeepFolder {
 public:
  DeepFolder(const std::filesystem::path& base, int names) : top_(base / std::string(60, 'a')), path_(top_) {
    for (int i = 1; i < names; ++i) path_ /= std::string(60, static_cast<char>('a' + i % 26));
    const auto made = platform::create_folders(path_);
    EXPECT_TRUE(made.has_value()) << made.error().message();
  }
  ~DeepFolder() { remove_tree(top_); }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path top_;
  std::filesystem::path path_;
};

// Sets the last-write time of `path` itself (not what a link leads to).
inline void set_mtime(const std::filesystem::path& path, std::int64_t sec, long nsec) {
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000LL;
  const std::int64_t ticks = kUnixEpochTicks + sec * kTicksPerSecond + nsec / 100;
  const FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  const HANDLE file =
      ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  const BOOL set = ::SetFileTime(file, nullptr, &time, &time);
  ::CloseHandle(file);
  ASSERT_NE(set, 0) << path;
}

#else

inline bool exists_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline void set_mtime(const std::filesystem::path& path, std::int64_t sec, long nsec) {
  timespec times[2] = {{.tv_sec = sec, .tv_nsec = nsec}, {.tv_sec = sec, .tv_nsec = nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline constexpr uid_t kNobody = 65534;
// A user and group id that no account of the machine has: a player of the tests' own, whose files
// nothing else on the machine owns.
inline constexpr uid_t kUnusedUser = 54321;

// The user a check of run_unprivileged(`user`) runs as: `user` when this process is root, else this
// user.
inline uid_t unprivileged_user(uid_t user = kNobody) { return ::geteuid() == 0 ? user : ::geteuid(); }

// Runs `check` in a forked child as the user `user` (when this process is root: group and user id
// `user`, without root's supplementary groups where the system lets them go) or as this user (when it
// is not), and returns the child's exit code; `check` returns the exit code itself (0: passed). Returns
// -1 when privileges cannot be dropped. Files that the child must write have to belong to that user
// when this process is root; see give_to_nobody().
inline int run_unprivileged(const std::function<int()>& check, uid_t user = kNobody) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) (void)::setgroups(0, nullptr);
    if (::geteuid() == 0 && (::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(200);
    if (::geteuid() == 0) ::_exit(200);
    ::_exit(check());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  if (!WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 200 ? -1 : WEXITSTATUS(status);
}

// When this process is root, hands `path` (not recursively) to nobody so that an unprivileged child
// can write there.
inline void give_to_nobody(const std::filesystem::path& path) {
  if (::geteuid() == 0) {
    if (::lchown(path.c_str(), kNobody, kNobody) != 0) std::perror("lchown");
  }
}

#endif

}  // namespace launcher::testing
