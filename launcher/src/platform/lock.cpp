// The update lock's protocol over the system's side (lock_system.hpp): lock the file at the name, check
// the name again, and replace a file that is not private under the migration lock (see lock.hpp).
#include "platform/lock.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "common/try.hpp"
#include "platform/lock_system.hpp"

namespace launcher::platform {
namespace {

std::unexpected<LockError> failed(IoError error) { return std::unexpected(LockError{false, std::move(error)}); }

std::unexpected<LockError> busy(IoError error) { return std::unexpected(LockError{true, std::move(error)}); }

// One file opened at a name, with its lock tried; a lock it still holds is released when it goes.
struct Attempt {
  File file;
  Attributes attributes;        // of the file opened
  std::optional<IoError> busy;  // the system's busy error; none: the lock is held
  bool at_name = false;         // the name led to this file once the lock was tried

  Attempt() = default;
  Attempt(Attempt&&) noexcept = default;
  Attempt& operator=(Attempt&&) = delete;
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  ~Attempt() { release(); }
  void release() noexcept {
    if (!busy) lock_system::unlock(file);
    file = File();
  }
};

std::expected<Attempt, LockError> attempt(const Dir& folder, std::string_view name) {
  auto file = lock_system::open_or_create(folder, name);
  if (!file) return failed(std::move(file.error()));
  Attempt out;
  out.file = std::move(*file);
  if (auto locked = lock_system::lock(out.file); !locked) {
    if (!locked.error().busy) return std::unexpected(std::move(locked.error()));
    out.busy = std::move(locked.error().error);
  }
  auto own = out.file.attributes();
  if (!own) return failed(std::move(own.error()));
  out.attributes = *own;
  // Only after the lock was tried: a replacement before that shows here.
  const auto named = folder.attributes(name);
  if (!named && !is_not_found(named.error())) return failed(named.error());
  out.at_name = named && named->same_file(out.attributes);
  return out;
}

// Replaces the file that was found at `name`, `seen`, by a new private file, under the migration lock;
// nothing when another launcher of the user has replaced it already. Busy while another launcher of the
// user holds the migration lock.
std::expected<void, LockError> replace(const Dir& folder, std::string_view name, const Attributes& seen) {
  const std::string guard_name = std::string(name) + std::string(kLockGuardSuffix);
  TSM_TRY_ASSIGN(Attempt guard, attempt(folder, guard_name));
  if (guard.busy) return busy(*guard.busy);
  if (!guard.at_name) return busy(IoError::from_errno(EWOULDBLOCK));
  const auto now = folder.attributes(name);
  if (!now) return is_not_found(now.error()) ? std::expected<void, LockError>{} : failed(now.error());
  if (!now->same_file(seen)) return {};
  const std::string new_name = std::string(name) + std::string(kLockNewSuffix);
  // A new file left by a replacement that stopped half-way is this user's own: it goes.
  (void)folder.remove_file(new_name);
  auto made = lock_system::create_new(folder, new_name);
  if (!made) return failed(std::move(made.error()));
  (void)made->close();
  if (auto renamed = folder.rename(new_name, folder, name); !renamed) {
    (void)folder.remove_file(new_name);
    // Windows: a program holds the old file without delete sharing; the lock stays busy until it closes.
    if (is_held_by_another_program(renamed.error())) return busy(std::move(renamed.error()));
    return failed(std::move(renamed.error()));
  }
  return {};
}

}  // namespace

std::expected<FileLock, LockError> FileLock::try_lock(const std::filesystem::path& path) {
  auto folder = Dir::open(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  if (!folder) return failed(std::move(folder.error()));
  return try_lock(*folder, path_text(path.filename()));
}

std::expected<FileLock, LockError> FileLock::try_lock(const Dir& folder, std::string_view name) {
  IoError last_busy = IoError::from_errno(EWOULDBLOCK);
  for (int round = 0; round < kLockRounds; ++round) {
    TSM_TRY_ASSIGN(Attempt tried, attempt(folder, name));
    if (!tried.at_name) continue;
    auto only_ours = lock_system::is_private(tried.file, tried.attributes);
    if (!only_ours) return failed(std::move(only_ours.error()));
    if (*only_ours) {
      if (tried.busy) return busy(std::move(*tried.busy));
      return FileLock(std::move(tried.file));
    }
    // A lock held on a file that others could open blocks nothing: the file is replaced. Its own lock
    // goes first, as Windows replaces no file that is still open without delete sharing.
    if (tried.busy) last_busy = *tried.busy;
    tried.release();
    TSM_TRY(replace(folder, name, tried.attributes));
  }
  return busy(std::move(last_busy));
}

void FileLock::unlock() noexcept { lock_system::unlock(file_); }

}  // namespace launcher::platform
