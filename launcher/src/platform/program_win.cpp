#include "platform/program.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "platform/system_error_win.hpp"

namespace launcher::platform {

// The flag is valid on every Windows that has the call (a program that imports it does not start on
// one without it), so the call cannot fail.
void restrict_library_search() { (void)::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(win32::utf8(words[i]));
  ::LocalFree(words);
  return arguments;
}

void reopen_closed_standard_streams() {
  struct Stream {
    DWORD handle;
    std::FILE* file;
    const char* mode;
  };
  // In order, so that each reopened stream takes the lowest free descriptor, which is its own.
  const Stream streams[] = {
      {STD_INPUT_HANDLE, stdin, "r"}, {STD_OUTPUT_HANDLE, stdout, "w"}, {STD_ERROR_HANDLE, stderr, "w"}};
  for (const Stream& stream : streams) {
    const HANDLE handle = ::GetStdHandle(stream.handle);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
    (void)std::freopen("NUL", stream.mode, stream.file);
  }
  // The C runtime would write every "\n" as "\r\n".
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
  (void)::_setmode(::_fileno(stderr), _O_BINARY);
}

// A write to a pipe whose reader has gone fails with an error on Windows; no signal ends the process.
void survive_closed_pipes() {}

void exit_now(int code) { ::_exit(code); }

}  // namespace launcher::platform
