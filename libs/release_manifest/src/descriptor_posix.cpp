#include "descriptor.hpp"

#include <unistd.h>

#include <cerrno>

namespace release_manifest::detail {

std::expected<std::size_t, std::error_code> read_descriptor(int fd, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
  }
}

void close_descriptor(int fd) noexcept {
  if (fd >= 0) ::close(fd);
}

}  // namespace release_manifest::detail
