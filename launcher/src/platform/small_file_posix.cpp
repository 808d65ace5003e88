#include "platform/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/fs.hpp"

namespace launcher::platform {
namespace {

IoError refusal(std::errc code, std::string text) { return IoError(std::make_error_code(code), std::move(text)); }

IoError too_large(std::size_t max_bytes) {
  return refusal(std::errc::file_too_large, "larger than " + std::to_string(max_bytes) + " bytes");
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why the opened file may not be read, or nothing when it may.
std::optional<IoError> refusal_of(const struct stat& st, std::size_t max_bytes) {
  if (S_ISDIR(st.st_mode)) return IoError::from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return refusal(std::errc::invalid_argument, "not a regular file");
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return refusal(std::errc::operation_not_permitted,
                   "owned by user " + std::to_string(st.st_uid) + ", not by you or root");
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refusal(std::errc::operation_not_permitted,
                   "others may change it (mode " + octal(st.st_mode) + "); run chmod go-w on it");
  }
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large(max_bytes);
  return std::nullopt;
}

// Reads to the end of `fd`, refusing a file that turns out to hold more than `max_bytes`.
std::expected<std::string, IoError> read_bounded(int fd, std::size_t size_hint, std::size_t max_bytes) {
  std::string out(std::min(size_hint, max_bytes) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (used > max_bytes) return std::unexpected(too_large(max_bytes));
      out.resize(std::min(out.size() * 2, max_bytes + 1));
    }
    const ssize_t got = ::read(fd, out.data() + used, out.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(IoError::last());
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  out.resize(used);
  return out;
}

}  // namespace

std::expected<std::string, IoError> read_private_file(const std::filesystem::path& path, std::size_t max_bytes) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ELOOP) return std::unexpected(refusal(std::errc::too_many_symbolic_link_levels,
                                                               "a link (only a regular file is read)"));
  if (fd < 0) return std::unexpected(IoError::last());
  const File file(fd);
  struct stat st {};
  if (::fstat(file.native(), &st) != 0) return std::unexpected(IoError::last());
  if (auto refused = refusal_of(st, max_bytes)) return std::unexpected(std::move(*refused));
  return read_bounded(file.native(), static_cast<std::size_t>(st.st_size), max_bytes);
}

}  // namespace launcher::platform
