/*
 * Converts Windows error codes into IoError values and converts text between UTF-8 and UTF-16.
 * errno_of() looks a code up in kErrnoOf. text_of() prefers the system's US English message, and
 * error() combines both with the raw code. nt_error() first maps an NTSTATUS to a Windows code,
 * then corrects the folder case. wide() and utf8() each call the converter twice: once to learn
 * the length, then to fill a buffer of exactly that length.
 */
#include "platform/system_error_win.hpp"

#include <windows.h>
#include <winternl.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace launcher::platform::win32 {
namespace {

// ERROR_STOPPED_ON_SYMLINK, which the MinGW headers lack.
constexpr unsigned long kStoppedOnSymlink = 681;

// One row of kErrnoOf, pairing a Windows code with its errno value.
struct ErrnoOf {
  unsigned long code;
  int value;
};

// Windows error codes and the errno values that mean the same.
constexpr ErrnoOf kErrnoOf[] = {
    {ERROR_INVALID_FUNCTION, EINVAL},
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_CURRENT_DIRECTORY, EACCES},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_NO_MORE_FILES, ENOENT},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_NOT_READY, EIO},
    {ERROR_CRC, EIO},
    {ERROR_WRITE_FAULT, EIO},
    {ERROR_READ_FAULT, EIO},
    {ERROR_GEN_FAILURE, EIO},
    {ERROR_SHARING_VIOLATION, EBUSY},
    {ERROR_LOCK_VIOLATION, EWOULDBLOCK},
    {ERROR_HANDLE_EOF, EIO},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_NOT_SUPPORTED, ENOTSUP},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_CANNOT_MAKE, EACCES},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_CALL_NOT_IMPLEMENTED, ENOSYS},
    {ERROR_INVALID_NAME, EINVAL},
    {ERROR_NEGATIVE_SEEK, EINVAL},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_PATH_BUSY, EBUSY},
    {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_BUSY, EBUSY},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_FILE_TOO_LARGE, EFBIG},
    {ERROR_NO_DATA, EPIPE},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_NOT_A_REPARSE_POINT, EINVAL},
    {ERROR_DELETE_PENDING, EACCES},
    {kStoppedOnSymlink, ELOOP},
    {ERROR_OPERATION_ABORTED, ECANCELED},
    {ERROR_IO_DEVICE, EIO},
    {ERROR_USER_MAPPED_FILE, EBUSY},
    {ERROR_PRIVILEGE_NOT_HELD, EPERM},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
};

// STATUS_FILE_IS_A_DIRECTORY, which the system reports as access denied.
constexpr long kFileIsADirectory = static_cast<long>(0xC00000BAL);

}  // namespace

// An empty input returns at once, so the converter is never asked about zero characters.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // If the size query fails it returns 0, so the result is empty rather than partly filled.
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  // Skipped when sizing failed, leaving the empty string built above.
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  }
  return out;
}

// A linear search in which the first matching row wins; 0 means no errno value, which error() and
// text_of() test for.
int errno_of(unsigned long code) {
  for (const ErrnoOf& entry : kErrnoOf) {
    if (entry.code == code) return entry.value;
  }
  return 0;
}

std::string system_text(unsigned long code, unsigned long language) {
  wchar_t* buffer = nullptr;
  // ALLOCATE_BUFFER has the system allocate the text and store its address in buffer, hence the
  // cast of &buffer below; IGNORE_INSERTS leaves placeholders unexpanded since no arguments are
  // given.
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD length =
      ::FormatMessageW(flags, nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // When FormatMessageW fails, length is 0 and buffer stays null, so the text is empty and the
  // caller falls back.
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  if (buffer != nullptr) ::LocalFree(buffer);
  // Example: "Access is denied.\r\n" loses its line break and period and becomes "Access is
  // denied".
  while (!text.empty() &&
         (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  return utf8(text);
}

std::string text_of(unsigned long code) {
  // Windows words it for a file name ("The filename or extension is too long") and gives it for any
  // path beyond its limits.
  if (code == ERROR_FILENAME_EXCED_RANGE) return "path too long";
  // A fixed language keeps messages the same whatever the user's locale.
  std::string english = system_text(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (!english.empty()) return english;
  const std::string number = "Windows error " + std::to_string(code);
  const int value = errno_of(code);
  if (value == 0) return number;
  // A code with an errno value but no English text reads as the C library's text of that errno,
  // then " (Windows error N)".
  return std::generic_category().message(value) + " (" + number + ")";
}

IoError error(unsigned long code) {
  const int value = errno_of(code);
  // The generic category lets callers compare against std::errc on both systems; a code with no
  // errno value keeps its own number in the system category.
  const std::error_code kind = value != 0 ? std::error_code(value, std::generic_category())
                                          : std::error_code(static_cast<int>(code), std::system_category());
  IoError out(kind, text_of(code));
  // The original Windows code is kept even when the category is generic.
  out.system_code = code;
  return out;
}

IoError last_error() { return error(::GetLastError()); }

IoError nt_error(long status) {
  IoError out = error(::RtlNtStatusToDosError(static_cast<NTSTATUS>(status)));
  // The mapped code reports access denied here, so the category and the detail are replaced with
  // EISDIR and its own text.
  if (status == kFileIsADirectory) {
    out.code = std::error_code(EISDIR, std::generic_category());
    out.detail = out.code.message();
  }
  return out;
}

}  // namespace launcher::platform::win32
