// Windows side of the update lock: a placeholder until LockFileEx is used; every lock fails (ENOSYS).
#include "platform/lock.hpp"

#include <cerrno>

namespace launcher::platform {

std::expected<FileLock, LockError> FileLock::try_lock(const std::filesystem::path&) {
  return std::unexpected(LockError{false, IoError::from_errno(ENOSYS)});
}

std::expected<FileLock, LockError> FileLock::try_lock(const Dir&, std::string_view) {
  return std::unexpected(LockError{false, IoError::from_errno(ENOSYS)});
}

std::expected<FileLock, LockError> FileLock::lock_open(File file) { return FileLock(std::move(file)); }

}  // namespace launcher::platform
