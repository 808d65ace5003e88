#include "descriptor.hpp"

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace release_manifest::detail {

// The C runtime reports its errors as errno values, which are the generic ones on Windows.
std::expected<std::size_t, std::error_code> read_descriptor(int fd, std::span<std::uint8_t> buffer) {
  const auto count = static_cast<unsigned int>(std::min<std::size_t>(buffer.size(), INT_MAX));
  const int n = ::_read(fd, buffer.data(), count);
  if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return static_cast<std::size_t>(n);
}

void close_descriptor(int fd) noexcept {
  if (fd >= 0) ::_close(fd);
}

}  // namespace release_manifest::detail
