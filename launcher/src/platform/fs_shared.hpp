#pragma once
// What the POSIX and Windows sides of the file-system services share (fs.cpp); internal to the
// platform layer.

#include <expected>
#include <string_view>

#include "platform/io_error.hpp"

namespace launcher::platform::fs_shared {

// A name of exactly one component, as Dir takes them: not empty, not "." or "..", without a NUL and
// without a path separator ("/"; on Windows also "\" and the ":" of a drive or a data stream).
[[nodiscard]] bool one_component(std::string_view name);

// EINVAL: a name that is not one component.
[[nodiscard]] std::unexpected<IoError> bad_name();

// EINVAL with the text "not a regular file".
[[nodiscard]] IoError not_regular();

}  // namespace launcher::platform::fs_shared
