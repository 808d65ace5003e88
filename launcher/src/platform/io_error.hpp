#pragma once
// IoError: an operating-system I/O error as the engine passes it around: the error code and, where the
// engine words the failure itself ("a file is in the way", a hint appended to the system's text), a text
// that replaces the system's own.

#include <cerrno>
#include <string>
#include <system_error>

namespace launcher::platform {

struct IoError {
  std::error_code code;
  // When not empty, the text shown in place of the system's message for `code`.
  std::string detail;

  IoError() = default;
  // Implicit on purpose: every std::error_code is an IoError with the system's text.
  IoError(std::error_code error) : code(error) {}  // NOLINT(google-explicit-constructor)
  IoError(std::error_code error, std::string text) : code(error), detail(std::move(text)) {}

  // The error of the last failed system call (errno).
  [[nodiscard]] static IoError last() { return IoError(std::error_code(errno, std::system_category())); }
  [[nodiscard]] static IoError from_errno(int value) {
    return IoError(std::error_code(value, std::system_category()));
  }

  // `detail` when set, else the system's text of `code` (strerror), e.g. "No such file or directory".
  [[nodiscard]] std::string message() const { return detail.empty() ? code.message() : detail; }
  // The errno value of `code` when it is a system error, else 0.
  [[nodiscard]] int errno_value() const {
    return code.category() == std::system_category() || code.category() == std::generic_category()
               ? code.value()
               : 0;
  }

  friend bool operator==(const IoError&, const IoError&) = default;
};

// True for the errors that mean "nothing exists at that path": ENOENT and ENOTDIR (a component of the
// path is not a folder).
[[nodiscard]] inline bool is_not_found(const IoError& error) {
  const int value = error.errno_value();
  return value == ENOENT || value == ENOTDIR;
}

}  // namespace launcher::platform
