#pragma once
// Starting programs and the running program's own executable.

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace launcher::platform {

#ifdef _WIN32
using ProcessId = unsigned long;  // DWORD
#else
using ProcessId = pid_t;
#endif

// A started child process. Dropping the value does not wait for the child and does not stop it.
class Child {
 public:
  explicit Child(ProcessId pid) : pid_(pid) {}

  [[nodiscard]] ProcessId pid() const { return pid_; }
  // Waits for the child to end and gives its exit code; a death by a signal gives 1. Call at most once.
  [[nodiscard]] std::expected<int, IoError> wait();

 private:
  ProcessId pid_ = 0;
};

// Starts `program` with `args` (without the program name; argv[0] is the program as given) and the
// inherited environment and standard handles (no other descriptor is passed on), in `working_folder`
// when one is given (else in the current folder). `program` must be a full path: a program is never
// searched in PATH (the game client and a relaunched launcher are named by their own paths), and a
// relative path, which the child would resolve in its working folder, is refused as well (EINVAL,
// "not a full path: {program}"). Every failure to start it (missing program, no permission to run it,
// a working folder that cannot be entered) is an error; the program is never reported as started when
// its exec failed.
[[nodiscard]] std::expected<Child, IoError> spawn(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  const std::optional<std::filesystem::path>& working_folder);

// Collects the exit status of every child of this process that has ended, without waiting for one
// that still runs, so that no child left running (the game, the file manager) stays behind as a
// zombie once it ends. Returns whether a child still runs. It reaps any child: call it only where no
// other thread waits for a particular child (Child::wait() would then miss its status).
[[nodiscard]] bool reap_ended_children();

// The full path of the running executable (/proc/self/exe).
[[nodiscard]] std::expected<std::filesystem::path, IoError> current_exe();

// This process's id.
[[nodiscard]] ProcessId current_pid();
// Gives a started thread the name the system's tools show for it (at most 15 bytes are kept).
void name_thread(std::thread& thread, const char* name);
// The same for the calling thread.
void name_this_thread(const char* name);

// The effective user id of this process.
[[nodiscard]] UserId effective_uid();

}  // namespace launcher::platform
