// The update lock over the system's side (lock_system.hpp): open the file at the name as a Dir opens
// one, refuse another owner's (opened or not), make an older build's private, and try its lock (see
// lock.hpp).
#include "platform/lock.hpp"

#include <system_error>
#include <utility>

#include "platform/lock_system.hpp"
#include "platform/trust.hpp"

namespace launcher::platform {
namespace {

std::unexpected<LockError> failed(IoError error) { return std::unexpected(LockError{false, std::move(error)}); }

// EPERM with the cause of `refused` (own_file_refusal()) as its text.
IoError owner_refused(FolderRefusal refused) {
  return refusal(std::errc::operation_not_permitted, std::move(refused.cause));
}

// The error of the file `name` of `folder` that could not be opened with `error`: a regular file of
// another owner is refused by its owner, as an open one is, read from the entry itself (opened by the
// folder's descriptor without following a link, which needs no permission on the file); anything
// else, a link among them, keeps `error`.
IoError unopened(const Dir& folder, std::string_view name, IoError error) {
  const auto entry = folder.open_entry(name);
  if (!entry) return error;
  const auto attributes = entry->attributes();
  if (!attributes || !attributes->is_regular()) return error;
  auto refused = own_file_refusal(folder.child(name), *entry);
  if (!refused) return error;
  return owner_refused(std::move(*refused));
}

}  // namespace

std::expected<FileLock, LockError> FileLock::try_lock(const std::filesystem::path& path) {
  auto folder = Dir::open(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  if (!folder) return failed(std::move(folder.error()));
  return try_lock(*folder, path_text(path.filename()));
}

std::expected<FileLock, LockError> FileLock::try_lock(const Dir& folder, std::string_view name) {
  auto file = folder.open_or_create(name, kPrivateMode);
  if (!file) return failed(unopened(folder, name, std::move(file.error())));
  if (auto refused = own_file_refusal(folder.child(name), *file)) return failed(owner_refused(std::move(*refused)));
  // Made private before the lock is tried: a busy lock is no reason to leave the file open to others.
  (void)make_private(*file);
  if (auto locked = lock_system::lock(*file); !locked) return std::unexpected(std::move(locked.error()));
  return FileLock(std::move(*file));
}

void FileLock::unlock() noexcept { lock_system::unlock(file_); }

}  // namespace launcher::platform
