#pragma once
// An exclusive, non-waiting whole-file lock (the update lock of an install folder).

#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace launcher::platform {

struct LockError {
  // True when another descriptor, in this or another process, holds the lock (EWOULDBLOCK).
  bool busy = false;
  // The error that stopped the lock otherwise (opening or locking the file).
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

  // Opens (creating when missing, mode 0600) `path` with O_CLOEXEC and takes flock(LOCK_EX | LOCK_NB)
  // on it (Windows: LockFileEx, exclusive and failing at once, over the whole file; busy is
  // ERROR_LOCK_VIOLATION). The lock belongs to this descriptor only: a second try_lock of the same
  // file, even in this process, is busy until this value is gone. The file itself is left in place.
  [[nodiscard]] static std::expected<FileLock, LockError> try_lock(const std::filesystem::path& path);
  // The same for the file `name` of `folder`, opened with O_NOFOLLOW (a link fails with ELOOP) and
  // never truncated; anything but a regular file fails with EINVAL ("not a regular file").
  [[nodiscard]] static std::expected<FileLock, LockError> try_lock(const Dir& folder, std::string_view name);

  [[nodiscard]] bool held() const { return file_.is_open(); }

 private:
  explicit FileLock(File file) : file_(std::move(file)) {}
  // Takes over `file` and locks it.
  [[nodiscard]] static std::expected<FileLock, LockError> lock_open(File file);
  // Releases the lock at once and closes the file (closing alone would release it too, on Windows only
  // eventually).
  void unlock() noexcept;
  File file_;
};

}  // namespace launcher::platform
