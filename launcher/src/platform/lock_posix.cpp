#include "platform/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace launcher::platform {

std::expected<FileLock, LockError> FileLock::try_lock(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(LockError{false, IoError::last()});
  return lock_open(File(fd));
}

std::expected<FileLock, LockError> FileLock::try_lock(const Dir& folder, std::string_view name) {
  auto file = folder.open_or_create(name, 0600);
  if (!file) return std::unexpected(LockError{false, std::move(file.error())});
  return lock_open(std::move(*file));
}

std::expected<FileLock, LockError> FileLock::lock_open(File file) {
  FileLock lock(std::move(file));
  int result;
  do {
    result = ::flock(lock.file_.native(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const IoError error = IoError::last();
    return std::unexpected(LockError{error.errno_value() == EWOULDBLOCK, error});
  }
  return lock;
}

void FileLock::unlock() noexcept { file_ = File(); }

}  // namespace launcher::platform
