// POSIX side of the update lock: flock(2) on descriptors of files made 0600.
#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "platform/lock_system.hpp"

namespace launcher::platform::lock_system {
namespace {

// The mode of a private file, and the bits that it has none of.
constexpr FileMode kPrivateMode = 0600;
constexpr FileMode kOthersBits = 0077;

}  // namespace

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

std::expected<void, IoError> make_private(const File& file, const Attributes& attributes) {
  if ((attributes.mode & kOthersBits) == 0) return {};
  return file.set_mode(kPrivateMode);
}

}  // namespace launcher::platform::lock_system
