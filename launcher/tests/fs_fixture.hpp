#pragma once
// Test helpers for file-system tests: the shared temporary folder and file helpers, and a way to run a
// check as an unprivileged user (root ignores permission bits).

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "test_files/files.hpp"

namespace launcher::testing {

using tsm::testing::read_file;
using tsm::testing::TempDir;
using tsm::testing::write_file;

inline bool exists_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline constexpr uid_t kNobody = 65534;

// Runs `check` in a forked child as the user nobody (when this process is root) or as this user (when
// it is not), and returns the child's exit code; `check` returns the exit code itself (0: passed).
// Returns -1 when privileges cannot be dropped. Files that the child must write have to belong to
// nobody when this process is root; see give_to_nobody().
inline int run_unprivileged(const std::function<int()>& check) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(200);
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

}  // namespace launcher::testing
