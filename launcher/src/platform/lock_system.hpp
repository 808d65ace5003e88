#pragma once
// The system's side of the update lock (lock_posix.cpp, lock_win.cpp), which the protocol of lock.cpp
// runs over; internal to the platform layer. Any thread may call these functions.

#include <expected>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"
#include "platform/lock.hpp"

namespace launcher::platform::lock_system {

// Opens the regular file `name` of `folder` for reading and writing without following a link, creating
// it private when missing (POSIX: mode 0600; Windows: an access list of the user and the system only).
[[nodiscard]] std::expected<File, IoError> open_or_create(const Dir& folder, std::string_view name);
// Creates the new private file `name` of `folder` (O_EXCL: an existing entry fails with EEXIST).
[[nodiscard]] std::expected<File, IoError> create_new(const Dir& folder, std::string_view name);
// Tries the exclusive lock of `file` without waiting: busy when another descriptor holds it.
[[nodiscard]] std::expected<void, LockError> lock(const File& file);
// Releases the lock that `file` holds at once, then closes it; nothing for a closed file.
void unlock(File& file) noexcept;
// Whether only the user can open the file of `file`, whose attributes are `attributes`: it belongs to
// the user, has one link and grants nobody else any access (POSIX: no group or other bit; Windows: its
// access list allows nobody but the user, the system and the administrators).
[[nodiscard]] std::expected<bool, IoError> is_private(const File& file, const Attributes& attributes);

}  // namespace launcher::platform::lock_system
