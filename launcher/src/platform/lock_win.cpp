// Windows side of the update lock: LockFileEx, exclusive and failing at once, over the whole file. A
// lock belongs to the handle that took it, so a second handle of the same file is refused with
// ERROR_LOCK_VIOLATION, in this process as in another.
#include <windows.h>

#include "platform/lock_system.hpp"
#include "platform/system_error_win.hpp"

namespace launcher::platform::lock_system {
namespace {

// The whole file: from offset 0, a length of 0xFFFFFFFF low and 0xFFFFFFFF high.
constexpr DWORD kAllBytes = 0xFFFFFFFF;

}  // namespace

std::expected<void, LockError> lock(const File& file) {
  OVERLAPPED from_start{};
  if (::LockFileEx(file.native(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kAllBytes, kAllBytes,
                   &from_start) != 0) {
    return {};
  }
  const DWORD code = ::GetLastError();
  return std::unexpected(LockError{code == ERROR_LOCK_VIOLATION, win32::error(code)});
}

void unlock(File& file) noexcept {
  if (!file.is_open()) return;
  // Closing alone releases the lock only once the system gets to it; unlocking first frees it now.
  OVERLAPPED from_start{};
  (void)::UnlockFileEx(file.native(), 0, kAllBytes, kAllBytes, &from_start);
  file = File();
}

}  // namespace launcher::platform::lock_system
