// Windows side of the update lock: LockFileEx, exclusive and failing at once, over the whole file. A
// lock belongs to the handle that took it, so a second handle of the same file is refused with
// ERROR_LOCK_VIOLATION, in this process as in another.
#include "platform/lock.hpp"

#include <windows.h>

#include <utility>

#include "platform/nt_file.hpp"
#include "platform/win32.hpp"

namespace launcher::platform {
namespace {

// The whole file: from offset 0, a length of 0xFFFFFFFF low and 0xFFFFFFFF high.
constexpr DWORD kAllBytes = 0xFFFFFFFF;

}  // namespace

std::expected<FileLock, LockError> FileLock::try_lock(const std::filesystem::path& path) {
  auto file = nt::open_path(path, GENERIC_READ | GENERIC_WRITE, nt::kShareAll, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!file) return std::unexpected(LockError{false, std::move(file.error())});
  return lock_open(std::move(*file));
}

std::expected<FileLock, LockError> FileLock::try_lock(const Dir& folder, std::string_view name) {
  auto file = folder.open_or_create(name, 0600);
  if (!file) return std::unexpected(LockError{false, std::move(file.error())});
  return lock_open(std::move(*file));
}

std::expected<FileLock, LockError> FileLock::lock_open(File file) {
  OVERLAPPED from_start{};
  if (::LockFileEx(file.native(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kAllBytes, kAllBytes,
                   &from_start) == 0) {
    const DWORD code = ::GetLastError();
    return std::unexpected(LockError{code == ERROR_LOCK_VIOLATION, win32::error(code)});
  }
  return FileLock(std::move(file));
}

void FileLock::unlock() noexcept {
  if (!file_.is_open()) return;
  // Closing alone releases the lock only once the system gets to it; unlocking first frees it now.
  OVERLAPPED from_start{};
  (void)::UnlockFileEx(file_.native(), 0, kAllBytes, kAllBytes, &from_start);
  file_ = File();
}

}  // namespace launcher::platform
