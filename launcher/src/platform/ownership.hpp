#pragma once
// Who owns a folder and who may write to it: what the start-up reads to decide whether a folder of the
// installation can be trusted.

#include <sys/types.h>

#include <expected>
#include <filesystem>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace launcher::platform {

struct Ownership {
  FileKind kind = FileKind::Other;
  uid_t owner = 0;
  mode_t mode = 0;  // permission bits with the set-id and sticky bits (07777)
};

// The owner, kind and mode of the path itself (lstat: a link is reported as a link, never followed).
// Not found is ENOENT or ENOTDIR, see is_not_found().
[[nodiscard]] std::expected<Ownership, IoError> read_ownership(const std::filesystem::path& path);

// The effective user id of this process.
[[nodiscard]] uid_t effective_uid();

}  // namespace launcher::platform
