// Windows side of the held program file: a placeholder; nothing opens or starts (ENOSYS).
#include "platform/program_file.hpp"

#include <cerrno>

namespace launcher::platform {

std::expected<ProgramFile, IoError> ProgramFile::open(const Dir&, std::string_view) {
  return std::unexpected(IoError::from_errno(ENOSYS));
}

std::expected<File, IoError> ProgramFile::read_from_start() const { return std::unexpected(IoError::from_errno(ENOSYS)); }

std::expected<Child, IoError> spawn_program(const ProgramFile&, const std::vector<std::string>&, const Dir*) {
  return std::unexpected(IoError::from_errno(ENOSYS));
}

}  // namespace launcher::platform
