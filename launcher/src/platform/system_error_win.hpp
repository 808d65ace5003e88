#pragma once
// Windows' error codes as IoError values and their texts, and the UTF-16 form of text that the system's
// calls take and give: what the Windows sides of the platform layer share. Only *_win.cpp files include this header.
// Any thread may call these functions.

#include <string>
#include <string_view>

#include "platform/io_error.hpp"

namespace launcher::platform::win32 {

// UTF-8 text as UTF-16 (an invalid sequence becomes U+FFFD).
[[nodiscard]] std::wstring wide(std::string_view text);
// UTF-16 text as UTF-8 (an unpaired surrogate becomes U+FFFD).
[[nodiscard]] std::string utf8(std::wstring_view text);

// The errno value of <cerrno> that means what the Windows error `code` means (ERROR_FILE_NOT_FOUND is
// ENOENT, ERROR_ACCESS_DENIED EACCES, ERROR_SHARING_VIOLATION EBUSY, ERROR_LOCK_VIOLATION
// EWOULDBLOCK, ...); 0 for a code that has none.
[[nodiscard]] int errno_of(unsigned long code);
// Windows' own text of `code` in `language` (FormatMessageW; 0 lets Windows choose the language) in
// UTF-8, without the trailing period and line break; empty where Windows has none.
[[nodiscard]] std::string system_text(unsigned long code, unsigned long language);
// Windows' own English text of `code` (FormatMessageW), without the trailing period and line break;
// where Windows has no English text for it, the C library's text of errno_of(code) or "Windows error
// {code}", followed by " (Windows error {code})". ERROR_FILENAME_EXCED_RANGE, Windows' error for a path
// beyond its limits, reads "path too long".
[[nodiscard]] std::string text_of(unsigned long code);

// The Windows error `code` (GetLastError) as an IoError: errno_of(code) in the generic category (the
// code itself in the system category when it has no errno value), text_of(code) as the detail and
// the code as the system code.
[[nodiscard]] IoError error(unsigned long code);
// error(GetLastError()).
[[nodiscard]] IoError last_error();
// The native NTSTATUS `status` of a failed ntdll call as an IoError: error() of the Windows error code
// that the system gives it (RtlNtStatusToDosError), except where that code loses the meaning: a
// folder where a file was asked for is EISDIR.
[[nodiscard]] IoError nt_error(long status);

}  // namespace launcher::platform::win32
