#pragma once
// A program file held open from its check to its start: what starts is the file that was opened (and
// read, to hash it), whatever its name, or the names of the folders above it, lead to by then.

#include <expected>
#include <filesystem>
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
  ProgramFile(File file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}
  File file_;
  std::filesystem::path path_;
};

// Starts the opened program itself (never a file looked up by name), with `args` after the program name
// (which is program.path()), the inherited environment and standard handles and no other open handle,
// in the open folder `working_folder` when one is given (else in the current folder). A script (a file
// that begins with "#!") is handed its own open file, which stays open in it so that its interpreter
// reads exactly that file. Every failure to start (no permission to run it, a folder that cannot be
// entered, a missing interpreter) is the error; the program is never reported as started when it was
// not. Any thread.
[[nodiscard]] std::expected<Child, IoError> spawn_program(const ProgramFile& program,
                                                          const std::vector<std::string>& args,
                                                          const Dir* working_folder);

}  // namespace launcher::platform
