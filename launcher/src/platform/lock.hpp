#pragma once
// An exclusive, non-waiting whole-file lock (the update lock of an install folder).
//
// The lock is flock(LOCK_EX | LOCK_NB) on POSIX and LockFileEx (exclusive, failing at once, over the
// whole file) on Windows, taken on a descriptor of the file at a name in a folder. It belongs to that
// descriptor, so a second try_lock of the same file, even in this process, is busy until the first
// value is gone. Nothing waits: a lock another descriptor holds is reported at once.
//
// The file at the name is created when missing and is otherwise only ever opened: never replaced,
// truncated or deleted, so every launcher, of this build or an older one, locks the same file. It must
// belong to the user (on Windows also the Administrators or the system, as the launcher's own folders
// may); another owner's file is refused by its owner, whatever its mode (also when the user may not
// open it at all), and left as it is. A new file is private: on POSIX kPrivateMode, on Windows an
// access list of the user and the system only. An older build left the file readable by every user
// (0644, or the folder's inherited access list on Windows): the first lock that opens such a file makes
// it private in place (make_private()), whether the lock is busy or not, keeping its content. No other
// user can open it after that; a descriptor that another user opened before stays valid, and while
// that user holds the lock through it, the lock is busy.
//
// Any thread may call try_lock; a FileLock value belongs to one thread at a time.

#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace launcher::platform {

struct LockError {
  // True when another descriptor, in this or another process, holds the lock (EWOULDBLOCK, Windows'
  // ERROR_LOCK_VIOLATION).
  bool busy = false;
  // The error that stopped the lock otherwise (opening the file, reading its owner, or the refusal of
  // another owner's file, EPERM with the cause as own_file_refusal() of trust.hpp words it).
  IoError error;
};

// Holds the lock until the value goes away (or the process ends). Move-only.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  // Releases the lock this value holds, then takes over the other's.
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      unlock();
      file_ = std::move(other.file_);
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { unlock(); }

  // try_lock(folder, name) for the file `path` of the folder that holds it (opened following links).
  [[nodiscard]] static std::expected<FileLock, LockError> try_lock(const std::filesystem::path& path);
  // Takes the lock of the file `name` of `folder` as described above. The file is opened read and write
  // with O_NOFOLLOW and close-on-exec (a link fails with ELOOP, anything but a regular file with EINVAL,
  // "not a regular file"), created private when missing, never truncated. In this order:
  //  - a file that cannot be opened: when it is a regular file of another owner (its owner read from the
  //    entry itself, opened by the folder's descriptor without following a link), that owner's refusal;
  //    else the system's error of the open;
  //  - an opened file of another owner: the same refusal (an error, not busy);
  //  - a file that others may open is made private (a failure to change it is passed over: the lock
  //    works all the same);
  //  - then the lock is tried.
  [[nodiscard]] static std::expected<FileLock, LockError> try_lock(const Dir& folder, std::string_view name);

  [[nodiscard]] bool held() const { return file_.is_open(); }

 private:
  explicit FileLock(File file) : file_(std::move(file)) {}
  // Releases the lock at once and closes the file (closing alone would release it too, on Windows only
  // eventually).
  void unlock() noexcept;
  File file_;
};

}  // namespace launcher::platform
