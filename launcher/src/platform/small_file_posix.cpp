/*
 * Opens the path itself, judges and reads what was opened, and may make it private, all through
 * one descriptor. open() never follows a link at the last component and never waits on a FIFO.
 * fstat() of that descriptor feeds refusal_of(), which checks kind, owner and write bits.
 * read_bounded() then reads the content, and made_private() may strip the group and other bits.
 * Because every check after the open uses the descriptor, renaming or replacing the name
 * afterwards cannot change what is judged, read or changed.
 */
#include "platform/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "common/try.hpp"
#include "platform/fs.hpp"
#include "platform/fs_shared.hpp"

namespace launcher::platform {
namespace {

// Why the opened file may not be read, or nothing when it may.
std::optional<IoError> refusal_of(const struct stat& st) {
  // A folder opens with O_RDONLY too, so it is told apart here as EISDIR before the regular-file
  // test would report it as merely not regular.
  if (S_ISDIR(st.st_mode)) return IoError::from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return fs_shared::not_regular();
  // The effective uid is compared, and root passes alongside it; any other owner, whatever the
  // mode, is refused.
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return refusal(std::errc::operation_not_permitted,
                   "owned by user " + std::to_string(st.st_uid) + ", not by you or root");
  }
  // Only write bits refuse: mode 0644 passes, while 0664 or 0646 is refused.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refusal(std::errc::operation_not_permitted,
                   "others may change it (mode " + mode_text(st.st_mode) + "); run chmod go-w on it");
  }
  return std::nullopt;
}

// Whether a read with `change` makes a file of `owner` private (see ModeChange).
bool makes_private(uid_t owner, ModeChange change) {
  const uid_t user = ::geteuid();
  // Root never makes a file private, so with PrivateIfOwn a file read by root keeps its mode, as
  // does any file of another owner.
  return change == ModeChange::PrivateIfOwn && user != 0 && owner == user;
}

// Whether the open `file`, whose attributes are `st`, lost the permission bits of its group and
// others as `change` asks.
bool made_private(const File& file, const struct stat& st, ModeChange change) {
  if (!makes_private(st.st_uid, change)) return false;
  // A failed make_private() and a false result both count as not made private, so such a failure
  // passes without an error.
  const auto changed = make_private(file);
  return changed && *changed;
}

}  // namespace

FileMode replacement_mode(const std::optional<Attributes>& existing, ModeChange change) {
  constexpr FileMode kPermissionBits = 0777;
  // Nothing at the name, a link or a folder there, or a file the read would make private, all give
  // kPrivateMode.
  if (!existing || existing->kind != FileKind::Regular || makes_private(existing->owner, change)) return kPrivateMode;
  // Example: a root file with st_mode 0100644 gives 0100644 & 0777 = 0644, and clearing 022 leaves
  // 0644.
  return existing->mode & kPermissionBits & ~static_cast<FileMode>(S_IWGRP | S_IWOTH);
}

std::expected<PrivateFile, IoError> read_private_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                      ModeChange change) {
  int fd;
  // Retries only when a signal interrupted the open (EINTR); any other failure falls through to
  // the checks below.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // O_NOFOLLOW reports a link at the last component as ELOOP, which is given the text of
  // link_refusal().
  if (fd < 0 && errno == ELOOP) return std::unexpected(link_refusal());
  if (fd < 0) return std::unexpected(IoError::last());
  // From here the File owns fd, so each early return below closes it.
  File file(fd);
  struct stat st {};
  if (::fstat(file.native(), &st) != 0) return std::unexpected(IoError::last());
  if (auto refused = refusal_of(st)) return std::unexpected(std::move(*refused));
  // st_size only sizes the first buffer; the read still stops past max_bytes, so a file that grows
  // after fstat() is EFBIG.
  TSM_TRY_ASSIGN(auto content, read_bounded(file, static_cast<std::uint64_t>(st.st_size), max_bytes));
  PrivateFile read{.content = std::move(content), .made_private_from = std::nullopt};
  // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits of the mode from before the change.
  if (made_private(file, st, change)) read.made_private_from = st.st_mode & 07777;
  return read;
}

}  // namespace launcher::platform
