#pragma once
// The system's side of the update lock (lock_posix.cpp, lock_win.cpp), which lock.cpp runs over;
// internal to the platform layer. Any thread may call these functions.

#include <expected>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"
#include "platform/lock.hpp"

namespace launcher::platform::lock_system {

// Tries the exclusive lock of `file` without waiting: busy when another descriptor holds it.
[[nodiscard]] std::expected<void, LockError> lock(const File& file);
// Releases the lock that `file` holds at once, then closes it; nothing for a closed file.
void unlock(File& file) noexcept;
// Makes the user's own open file `file`, whose attributes are `attributes`, one that nobody else can
// open, in place and keeping its content, when others may open it now (POSIX: any group or other bit,
// changed to exactly 0600 with fchmod(); Windows: an access list that allows anybody but the user, the
// system and the administrators, replaced by the access list of a new lock file). Nothing otherwise.
[[nodiscard]] std::expected<void, IoError> make_private(const File& file, const Attributes& attributes);

}  // namespace launcher::platform::lock_system
