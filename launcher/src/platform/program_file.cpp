#include "platform/program_file.hpp"

#include "common/try.hpp"

namespace launcher::platform {

std::expected<File, IoError> ProgramFile::read_from_start() const {
  TSM_TRY_ASSIGN(auto copy, file_.duplicate());
  TSM_TRY(copy.seek(0));
  return copy;
}

}  // namespace launcher::platform
