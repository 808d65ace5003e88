// Windows side of reading a private settings file: a placeholder; every read fails (ENOSYS).
#include "platform/small_file.hpp"

#include <cerrno>

namespace launcher::platform {

std::expected<std::string, IoError> read_private_file(const std::filesystem::path&, std::size_t) {
  return std::unexpected(IoError::from_errno(ENOSYS));
}

}  // namespace launcher::platform
