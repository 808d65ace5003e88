// The update lock over the system's side (lock_system.hpp): open the file at the name as a Dir opens
// one, refuse another owner's, make an older build's private, and try its lock (see lock.hpp).
#include "platform/lock.hpp"

#include <system_error>
#include <utility>

#include "platform/lock_system.hpp"
#include "platform/trust.hpp"

namespace launcher::platform {
namespace {

std::unexpected<LockError> failed(IoError error) { return std::unexpected(LockError{false, std::move(error)}); }

}  // namespace

std::expected<FileLock, LockError> FileLock::try_lock(const std::filesystem::path& path) {
  auto folder = Dir::open(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  if (!folder) return failed(std::move(folder.error()));
  return try_lock(*folder, path_text(path.filename()));
}

std::expected<FileLock, LockError> FileLock::try_lock(const Dir& folder, std::string_view name) {
  auto file = folder.open_or_create(name, kPrivateMode);
  if (!file) return failed(std::move(file.error()));
  if (auto refused = own_file_refusal(folder.child(name), *file)) {
    return failed(refusal(std::errc::operation_not_permitted, std::move(refused->cause)));
  }
  // Made private before the lock is tried: a busy lock is no reason to leave the file open to others.
  (void)make_private(*file);
  if (auto locked = lock_system::lock(*file); !locked) return std::unexpected(std::move(locked.error()));
  return FileLock(std::move(*file));
}

void FileLock::unlock() noexcept { lock_system::unlock(file_); }

}  // namespace launcher::platform
