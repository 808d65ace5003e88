#include "platform/ownership.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace launcher::platform {

std::expected<Ownership, IoError> read_ownership(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::last());
  Ownership out;
  if (S_ISREG(st.st_mode)) {
    out.kind = FileKind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    out.kind = FileKind::Folder;
  } else if (S_ISLNK(st.st_mode)) {
    out.kind = FileKind::Link;
  }
  out.owner = st.st_uid;
  out.mode = st.st_mode & 07777;
  return out;
}

uid_t effective_uid() { return ::geteuid(); }

}  // namespace launcher::platform
