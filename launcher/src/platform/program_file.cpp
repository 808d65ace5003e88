#include "platform/program_file.hpp"

namespace launcher::platform {

std::expected<File, IoError> ProgramFile::read_from_start() const {
  auto copy = file_.duplicate();
  if (!copy) return std::unexpected(copy.error());
  if (auto sought = copy->seek(0); !sought) return std::unexpected(sought.error());
  return copy;
}

}  // namespace launcher::platform
