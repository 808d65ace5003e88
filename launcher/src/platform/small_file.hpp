#pragma once
// Reading a small file that decides what the program trusts (its settings): only the file at the path
// itself, only when nobody but its owner can change it, and never more than the caller allows. Any
// thread may call it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace launcher::platform {

// What read_private_file() may do to the mode of the file it read.
enum class ModeChange : std::uint8_t {
  // Nothing: the file keeps the mode its owner gave it (a file that others share, or that another
  // program keeps).
  Keep,
  // A file that the launcher keeps for itself: when it belongs to this user and this user is not root,
  // it loses every permission bit of its group and others (make_private()). A file of root's keeps its
  // mode, and so does every file when this user is root. Nothing on Windows, which keeps no such bits:
  // a file there keeps its access list.
  PrivateIfOwn,
};

// What read_private_file() read.
struct PrivateFile {
  std::string content;  // the whole file
  // The mode the file had before it lost the permission bits of its group and others, through the
  // descriptor it was read from (it may hold credentials; see ModeChange::PrivateIfOwn); nothing when
  // it kept its mode.
  std::optional<FileMode> made_private_from;
};

// The whole content of the regular file at `path`, when it belongs to this user or to root, neither its
// group nor others may write it, and it holds at most `max_bytes` bytes. The path's last component is
// never followed when it is a link, and the open never blocks (a FIFO or a device at the path is
// refused, not waited on). At most `max_bytes` + 1 bytes are ever read. Failures:
//  - nothing at the path: the system's ENOENT or ENOTDIR (see is_not_found());
//  - a link: ELOOP, "a link (only a regular file is read)";
//  - a folder: EISDIR with the system's text; a FIFO, socket or device: EINVAL, "not a regular file";
//  - another owner: EPERM, "owned by user {uid}, not by you or root";
//  - writable by its group or others: EPERM, "others may change it (mode {0oct}); run chmod go-w on it";
//  - too large (now or while it is read): EFBIG, "larger than {max_bytes} bytes";
//  - any other failure of the system, with its text.
// On Windows "regular file" means a disk file (a device such as NUL or a pipe is EINVAL, "not a regular
// file"), a link is a reparse point that is a name surrogate, and "only its owner can change it" is
// private_file_refusal() over the file's owner and access list (small_file_win.hpp).
// Once read, the file's mode is changed as `change` says, through the descriptor it was read from (a
// failure of that passes unnoticed); with ModeChange::Keep nothing but reading is done to the file.
[[nodiscard]] std::expected<PrivateFile, IoError> read_private_file(const std::filesystem::path& path,
                                                                    std::size_t max_bytes, ModeChange change);

// The mode for a file written in place of one that read_private_file() reads with `change`, `existing`
// being the attributes of what is at the name now (read without following a link; none when nothing
// is there), so that a write keeps what the read keeps. POSIX: kPrivateMode for a new file, in place
// of anything but a regular file, and in place of a file that the read makes private (PrivateIfOwn:
// this user's own, this user not root); else the file's own permission bits without the write bits of
// its group and others (which a file that is read never has). Windows, where a new file is the user's
// alone whatever its mode: kPrivateMode. Any thread.
[[nodiscard]] FileMode replacement_mode(const std::optional<Attributes>& existing, ModeChange change);

// ELOOP, "a link (only a regular file is read)": read_private_file()'s refusal of a link.
[[nodiscard]] IoError link_refusal();

// The rest of the open `file`, whose size is `size` now, when it holds at most `max_bytes` bytes: a
// file larger than that now, or one that turns out to be while it is read, is EFBIG, "larger than
// {max_bytes} bytes". At most `max_bytes` + 1 bytes are read, in pieces; the memory held grows with what
// was read (to at most twice that, and at most `max_bytes` + 1), never with what `size` claims.
[[nodiscard]] std::expected<std::string, IoError> read_bounded(File& file, std::uint64_t size, std::size_t max_bytes);

}  // namespace launcher::platform
