#pragma once
// IoError: an operating-system I/O error as the engine passes it around: the error code and, where the
// engine words the failure itself ("a file is in the way", a hint appended to the system's text), a text
// that replaces the system's own.
//
// The code holds an errno value of <cerrno> on every system, so that callers test one set of values.
// On Windows, whose std::system_category() holds Windows error codes, errno values are kept in the
// generic category, the Windows error code itself in `system_code` and Windows' own text in `detail`.

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace launcher::platform {

// The category of errno values on this system: POSIX reports them as system errors, Windows keeps its
// own codes in the system category and errno values in the generic one.
[[nodiscard]] inline const std::error_category& errno_category() {
#ifdef _WIN32
  return std::generic_category();
#else
  return std::system_category();
#endif
}

struct IoError {
  std::error_code code;
  // When not empty, the text shown in place of the system's message for `code`.
  std::string detail;
  // The system's own code of the failure where it is not an errno value (Windows: the GetLastError
  // value, such as 5 for access denied and 32 for a sharing violation); 0 elsewhere.
  unsigned long system_code = 0;

  IoError() = default;
  // Implicit on purpose: every std::error_code is an IoError with the system's text.
  IoError(std::error_code error) : code(error) {}
  IoError(std::error_code error, std::string text) : code(error), detail(std::move(text)) {}

  // The error of the last failed C library call (errno).
  [[nodiscard]] static IoError last() { return from_errno(errno); }
  [[nodiscard]] static IoError from_errno(int value) { return IoError(std::error_code(value, errno_category())); }

  // `detail` when set, else the system's text of `code` (strerror), e.g. "No such file or directory".
  [[nodiscard]] std::string message() const { return detail.empty() ? code.message() : detail; }
  // The errno value of `code`, else 0.
  [[nodiscard]] int errno_value() const {
    if (code.category() == std::generic_category()) return code.value();
    if (code.category() != std::system_category()) return 0;
#ifdef _WIN32
    // A Windows error code, as std::filesystem and others give them: its errno value where it has one.
    const std::error_condition condition = code.default_error_condition();
    return condition.category() == std::generic_category() ? condition.value() : 0;
#else
    return code.value();
#endif
  }

  friend bool operator==(const IoError&, const IoError&) = default;
};

// An IoError of `code` with the launcher's own text `text` (a refusal it words itself, such as "not a
// regular file") in place of the system's.
[[nodiscard]] inline IoError refusal(std::errc code, std::string text) {
  return IoError(std::make_error_code(code), std::move(text));
}

// True for the errors that mean "nothing exists at that path": ENOENT and ENOTDIR (a component of the
// path is not a folder).
[[nodiscard]] inline bool is_not_found(const IoError& error) {
  const int value = error.errno_value();
  return value == ENOENT || value == ENOTDIR;
}

// True for the errors by which the system refuses to replace a file that a running program holds:
// EBUSY and ETXTBSY; on Windows also access denied (5) and a sharing violation (32), as a replacing
// rename reports a file that another program holds open or runs.
[[nodiscard]] inline bool is_held_by_another_program(const IoError& error) {
#ifdef _WIN32
  constexpr unsigned long kAccessDenied = 5;
  constexpr unsigned long kSharingViolation = 32;
  if (error.system_code == kAccessDenied || error.system_code == kSharingViolation) return true;
#endif
  const int value = error.errno_value();
  return value == EBUSY || value == ETXTBSY;
}

}  // namespace launcher::platform
