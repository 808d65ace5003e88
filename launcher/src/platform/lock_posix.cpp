// POSIX side of the update lock: flock(2) on the lock file's descriptor.
#include <sys/file.h>

#include <cerrno>

#include "platform/lock_system.hpp"

namespace launcher::platform::lock_system {

std::expected<void, LockError> lock(const File& file) {
  int result;
  do {
    result = ::flock(file.native(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return {};
  const IoError error = IoError::last();
  return std::unexpected(LockError{error.errno_value() == EWOULDBLOCK, error});
}

// Closing the descriptor releases its flock at once.
void unlock(File& file) noexcept { file = File(); }

}  // namespace launcher::platform::lock_system
