#include "platform/program.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace launcher::platform {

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
}

// A write to a pipe whose reader has gone fails with an error on Windows; no signal ends the process.
void survive_closed_pipes() {}

void exit_now(int code) { ::_exit(code); }

}  // namespace launcher::platform
