#pragma once
// An exclusive, non-waiting whole-file lock (the update lock of an install folder).
//
// The lock is flock(LOCK_EX | LOCK_NB) on POSIX and LockFileEx (exclusive, failing at once, over the
// whole file) on Windows, taken on a descriptor of the file at a name in a folder. It belongs to that
// descriptor, so a second try_lock of the same file, even in this process, is busy until the first
// value is gone. Nothing waits: a lock another run holds is reported at once.
//
// A lock file that only the user can open ("private": no access for anyone but its owner, the user, and
// one link; on POSIX mode 0600 or less, on Windows an access list that grants nobody but the user, the
// system and the administrators) can only be held by the user's own launchers. An older build left the
// file readable by every user (0644, or the folder's inherited access list on Windows), and a
// descriptor that another user opened then keeps working after the folder was made private: through it
// that user could hold the lock and make every update busy. Changing the file's mode would not take that
// descriptor away, so such a file is replaced instead, and a lock held on it blocks nothing.
//
// The protocol of try_lock(folder, name), in at most kLockRounds rounds:
//  1. Open `name` (creating it private when missing, never following a link) and try its lock.
//  2. Check that `name` still leads to the file just locked (same device and inode); when it does not,
//     another launcher has replaced it since it was opened: close it and start the next round.
//  3. A private file: locked, the lock is held; busy, the update lock is busy.
//  4. Any other file (locked or not, it is closed first): take the migration lock, the lock of
//     `<name>.guard` (busy: the update lock is busy, another launcher of the user is replacing the file),
//     check that `name` still leads to the same file, and when it does make a new private file
//     `<name>.new` and rename it over `name` in one step. Release the migration lock and start the
//     next round, which locks the new file (or finds that another launcher of the user won it: busy).
// The file at `name` changes only when a missing one is created (creating a missing file is one step,
// so every opener of the name gets the same file) and by step 4, which replaces only a file that is not
// private, under the migration lock. A private file is never replaced (unless someone deletes it by
// hand), and every holder checks after locking that the name leads to its file: so at most one launcher
// of the user holds the lock on the file at `name`. The guard and the new file are made private, so no
// other user can open them (no older build ever made them, and on POSIX the state folder is 0700).
//
// What this lets through: an older build of the launcher, which locks whatever file it finds at `name`
// and never checks the name again, can still run an update beside a new one when it locked the old
// file before the new one replaced it, or opened the replaced file before. On Windows a file that
// another program holds open without delete sharing cannot be replaced; the lock then stays busy while
// that program holds it.
//
// Any thread may call try_lock; a FileLock value belongs to one thread at a time.

#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace launcher::platform {

// The most rounds try_lock() takes before it reports the lock busy: each round that does not end it is
// a replacement of the file, by this call or by another launcher of the user.
inline constexpr int kLockRounds = 8;
// The names beside a lock file `name` that the replacement uses: the migration lock and the new file.
inline constexpr std::string_view kLockGuardSuffix = ".guard";
inline constexpr std::string_view kLockNewSuffix = ".new";

struct LockError {
  // True when another descriptor, in this or another process, holds the lock (EWOULDBLOCK, Windows'
  // ERROR_LOCK_VIOLATION), or another launcher of the user is replacing the file.
  bool busy = false;
  // The error that stopped the lock otherwise (opening, checking or replacing the file).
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
  // Takes the lock of the file `name` of `folder` by the protocol above. The file is opened read and
  // write with O_NOFOLLOW and close-on-exec (a link fails with ELOOP, anything but a regular file with
  // EINVAL, "not a regular file"), created private when missing, never truncated; a private file is
  // left in place. The descriptor held is one of a private file that was at `name` once it was locked.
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
