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

}  // namespace launcher::platform::lock_system
