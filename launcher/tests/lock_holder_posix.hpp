#pragma once
// A lock on a file held by another process, for the tests of the update lock (lock_posix_test.cpp,
// updater_run_posix_test.cpp): a child process that takes an exclusive flock on it.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace launcher::testing {

// An exclusive flock on `path` in a child process, through a descriptor opened for reading only, as
// another user could open a file of mode 0644; the child takes uid `uid` first when one is given (only
// root can). The child holds the lock until release() or the end of the value.
class ChildLockHolder {
 public:
  ChildLockHolder(const std::filesystem::path& path, std::optional<uid_t> uid) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      const bool dropped = !uid || (::setgid(*uid) == 0 && ::setuid(*uid) == 0);
      const int fd = dropped ? ::open(path.c_str(), O_RDONLY) : -1;
      const char byte = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      char done = 0;
      (void)!::read(release_[0], &done, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char byte = 0;
    held_ = child_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
  }
  ~ChildLockHolder() { release(); }
  ChildLockHolder(const ChildLockHolder&) = delete;
  ChildLockHolder& operator=(const ChildLockHolder&) = delete;

  // Whether the child took the lock.
  [[nodiscard]] bool held() const { return held_; }
  // Ends the child, and with it its lock; returns once it is gone.
  void release() {
    if (child_ <= 0) return;
    ::close(release_[1]);
    int status = 0;
    (void)::waitpid(child_, &status, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
};

}  // namespace launcher::testing
