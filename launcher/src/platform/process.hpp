#pragma once
// Starting programs and the running program's own executable.

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// A started child process. Dropping the value does not wait for the child and does not stop it. On
// Windows the value holds the child's process handle (closed when it goes away), so that wait() reads
// the exit code of exactly that process; it is then move-only.
class Child {
 public:
#ifdef _WIN32
  // Takes over `process`, the child's process handle.
  Child(ProcessId pid, void* process) : pid_(pid), process_(process) {}
#else
  explicit Child(ProcessId pid) : pid_(pid) {}
#endif

  [[nodiscard]] ProcessId pid() const { return pid_; }
  // Waits for the child to end and gives its exit code; a death by a signal gives 1 (on Windows, a
  // process ended by an exception gives its status, a negative value such as 0xC0000005). Call at most
  // once.
  [[nodiscard]] std::expected<int, IoError> wait();

 private:
  ProcessId pid_ = 0;
#ifdef _WIN32
  struct CloseHandle {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, CloseHandle> process_;
#endif
};

// Starts `program` with `args` (without the program name; argv[0] is the program as given) and the
// inherited environment and standard handles (no other descriptor is passed on), in `working_folder`
// when one is given (else in the current folder). `program` must be a full path: a program is never
// searched in PATH (the game client and a relaunched launcher are named by their own paths), and a
// relative path, which the child would resolve in its working folder, is refused as well (EINVAL,
// "not a full path: {program}"). Every failure to start it (missing program, no permission to run it,
// a working folder that cannot be entered) is an error; the program is never reported as started when
// its exec failed. On Windows the arguments travel as one command line, each quoted so that
// CommandLineToArgvW and the C runtime give exactly `args` back (spaces, quotes, backslashes, empty
// arguments, any Unicode text), the child inherits only the valid standard handles, and a batch file
// (.bat, .cmd), which Windows would hand to the command interpreter with its own reading of the
// command line, is refused (ENOEXEC, "a batch file is not started: {program}").
[[nodiscard]] std::expected<Child, IoError> spawn(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  const std::optional<std::filesystem::path>& working_folder);

// Collects the exit status of every child of this process that has ended, without waiting for one
// that still runs, so that no child left running (the game, the file manager) stays behind as a
// zombie once it ends. Returns whether a child still runs. It reaps any child: call it only where no
// other thread waits for a particular child (Child::wait() would then miss its status). Windows keeps
// no zombies (a child's process handle is closed with its Child): there it does nothing and returns
// false.
[[nodiscard]] bool reap_ended_children();

#ifdef _WIN32
// The full path of `file_name` (such as "explorer.exe") in the Windows folder of the system
// (GetSystemWindowsDirectoryW, which only an administrator may change), the one place such a system
// program is started from: never the running executable's folder, the current folder or PATH, where
// anyone may have left a program of that name. When the Windows folder cannot be read, `file_name`
// alone, which spawn() refuses as not a full path. Any thread may call it.
[[nodiscard]] std::filesystem::path windows_program(std::string_view file_name);
#endif

// How the system's file manager is started to show a folder: its program, to be started by its full
// path (never through a shell or a PATH search), and the one argument that names the folder to it.
struct FolderCommand {
  std::filesystem::path program;
  std::string argument;
};

// The command that shows `folder` (a canonical or absolute path) in the system's file manager. Linux:
// /usr/bin/xdg-open with the folder's file:// URL (text_util::file_url), so that a folder name holding
// a line break or "://" stays one folder: xdg-open never reads it as a second argument or another
// address. Windows: "explorer.exe" of the Windows folder (windows_program; never one beside the
// launcher, in the current folder or in PATH) with the folder's path, which is absolute there and so
// never begins with "-" or "/". Any thread may call it.
[[nodiscard]] FolderCommand show_folder_command(const std::filesystem::path& folder);

// The full path of the running executable (/proc/self/exe; on Windows the path the program was
// started by, GetModuleFileNameW, of any length).
[[nodiscard]] std::expected<std::filesystem::path, IoError> current_exe();

// This process's id.
[[nodiscard]] ProcessId current_pid();
// Gives a started thread the name the system's tools show for it (at most 15 bytes are kept on POSIX;
// on Windows the whole name, through SetThreadDescription where the system has it, else nothing).
void name_thread(std::thread& thread, const char* name);
// The same for the calling thread.
void name_this_thread(const char* name);

// The effective user id of this process. Windows has no numeric user: there it is current_user() of
// fs.hpp, the owner that the file services give every file, so that comparisons of attributes stay
// sound; who owns a file or folder really is read from its security descriptor (trust.hpp,
// small_file.hpp).
[[nodiscard]] UserId effective_uid();

}  // namespace launcher::platform
