#pragma once
// What the POSIX and Windows sides of the file-system services share (fs.cpp); internal to the
// platform layer.

#include <expected>
#include <string_view>

#include "platform/io_error.hpp"

namespace launcher::platform::fs_shared {

// EINVAL with the text "not a regular file".
[[nodiscard]] IoError not_regular();

}  // namespace launcher::platform::fs_shared
