#pragma once
// A program file held open from its check to its start: what starts is the file that was opened (and
// read, to hash it), whatever its name, or the names of the folders above it, lead to by then.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"
#include "platform/process.hpp"

namespace launcher::platform {

// An open program file. Move-only.
class ProgramFile {
 public:
  // Opens the regular file `name` of the open folder `folder` for reading, without following a link at
  // that name (ELOOP) and without blocking on anything but a regular file (EINVAL, "not a regular
  // file"). Its path for messages and for the program's own name is the folder's path and `name`.
  [[nodiscard]] static std::expected<ProgramFile, IoError> open(const Dir& folder, std::string_view name);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // A second descriptor of the open file, at its first byte, to read (hash) the content with. The
  // start never depends on the shared position.
  [[nodiscard]] std::expected<File, IoError> read_from_start() const;

 private:
  friend std::expected<Child, IoError> spawn_program(const ProgramFile& program, const std::vector<std::string>& args,
                                                     const Dir* working_folder);
  ProgramFile(File file, std::filesystem::path path, File folder = File())
      : file_(std::move(file)), folder_(std::move(folder)), path_(std::move(path)) {}
  File file_;
  // POSIX: a second descriptor of the folder that held the file, whose final path names a script at
  // its start (see spawn_program()). Windows, which starts a program from its own final path, holds
  // none.
  File folder_;
  std::filesystem::path path_;
};

// Starts the opened program itself (never a file looked up by name), with `args` after the program name
// (which is program.path()), the inherited environment and standard handles and no other open handle,
// in the open folder `working_folder` when one is given (else in the current folder). Every failure to
// start (no permission to run it, a folder that cannot be entered, a missing interpreter) is the error;
// the program is never reported as started when it was not. Any thread.
//
// On POSIX a program image starts from its open descriptor (fexecve). A script (the open file begins
// with "#!") is started by its full path instead, since its interpreter opens it again by name and
// takes the name it was started by as its $0 (a descriptor start would give it "/dev/fd/N", and a
// script's `cd "$(dirname "$0")"` would fail): the path is the final path of the folder that held the
// file when it was opened, as the kernel names that folder's descriptor at the start (so a rename of
// the folder since is followed), and the file's name. That path is taken only when it leads to the
// opened file itself (a regular file of the same device and inode); otherwise (the name was removed
// or another file put there since the open) the script is handed its own open file, which stays open
// in it, so that what runs is still exactly the file that was opened. The folders on the way belong
// to the player or root and nobody else may write them, so nobody else can put another file at that
// path between this check and the interpreter's open.
//
// On Windows the program file is held open from ProgramFile::open() on with read sharing only, so that
// nobody can write, rename or delete it while it is held, and no folder above it can be renamed either
// (Windows refuses to rename a folder that holds an open file). The process is started from the final
// path of that open file (and in the final path of `working_folder`), so the file that starts is the
// one that was opened and hashed. Where a final path is too long for CreateProcessW (MAX_PATH), its
// short (8.3) form is used when that fits and leads to the same file (compared by file ID); else the
// start fails with ENAMETOOLONG, "path too long". Under Wine, which cannot start a program whose long
// path is beyond MAX_PATH by any name, such a program fails so too. Only a program image (a file that
// begins with "MZ") is started (ENOEXEC, "not a program"), and never under the name of a batch file
// (".bat" or ".cmd" in any case, ENOEXEC, "a batch file is not started: {final path}"), which Windows
// would hand to the command interpreter, which reads the file again by its name.
[[nodiscard]] std::expected<Child, IoError> spawn_program(const ProgramFile& program,
                                                          const std::vector<std::string>& args,
                                                          const Dir* working_folder);

// Why replace_program_file() failed: the error that kept the new file from its place and, where the
// old file had to be put back and could not be, the error of that.
struct ReplaceError {
  IoError error;
  std::optional<IoError> restore;
};

// The steps of replace_program_file(), in the order they happen.
enum class ReplaceStep : std::uint8_t {
  OldKept,     // the file at `exe` is also, or now only, under the old name
  NewInPlace,  // the new file is at `exe`
};

// What a test changes in replace_program_file(): `after` is called after each step (a test ends the
// process there, as a kill would); `link`, on POSIX, takes the place of hard_link() (a test makes it
// fail, so that the old file is copied).
struct ReplaceHooks {
  std::function<void(ReplaceStep)> after;
  std::function<std::expected<void, IoError>(const std::filesystem::path& from, const std::filesystem::path& to)> link;
};

// Puts `new_file` (in the same file system) at `exe` and keeps the file that was there, the running
// program's own perhaps, under `old`, a free name beside it. Any thread.
// - POSIX, where a running program's file can be replaced by a rename: `old` becomes a second link of
//   `exe` (a copy with its permission bits where the file system refuses links), then `new_file`, given
//   mode 0755, is renamed over `exe` in one step, so a whole `exe` exists at every moment. When that
//   fails, `old` is deleted again and `exe` is as it was; `restore` stays empty.
// - Windows, where a running executable can be renamed but neither replaced nor deleted under any of
//   its names (so no replacing rename can put the new file over it in one step): `exe` is renamed to
//   `old`, then `new_file` to `exe` (neither rename replaces anything). When the second fails, `old`
//   is renamed back to `exe`; when that fails too, `restore` holds its error and the old file stays at
//   `old`. A process ended between the two renames leaves the old file at `old` only.
[[nodiscard]] std::expected<void, ReplaceError> replace_program_file(const std::filesystem::path& exe,
                                                                     const std::filesystem::path& old,
                                                                     const std::filesystem::path& new_file,
                                                                     const ReplaceHooks& hooks = {});

}  // namespace launcher::platform
