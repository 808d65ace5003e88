#pragma once
// What the Windows sides of the platform layer share: UTF-8 and UTF-16 texts, and Windows' error codes
// as IoError values. Only *_win.cpp files include this header. Any thread may call these functions.

#include <string>
#include <string_view>

#include "platform/io_error.hpp"

namespace launcher::platform::win32 {

// UTF-8 text as UTF-16 (an invalid sequence becomes U+FFFD).
[[nodiscard]] std::wstring wide(std::string_view text);
// UTF-16 text as UTF-8 (an unpaired surrogate becomes U+FFFD).
[[nodiscard]] std::string utf8(std::wstring_view text);

// The Windows error `code` (GetLastError) as an IoError: its errno value of <cerrno> where one means
// the same (ERROR_FILE_NOT_FOUND is ENOENT, ERROR_ACCESS_DENIED EACCES, ...), so that callers test
// one set of values on every system, and Windows' own English text of the code as the detail.
[[nodiscard]] IoError error(unsigned long code);
// error(GetLastError()).
[[nodiscard]] IoError last_error();

}  // namespace launcher::platform::win32
