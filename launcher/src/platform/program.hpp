#pragma once
// The program's own process: its arguments, what its entry sets up before anything else runs, and its
// end.

#include <string>
#include <vector>

namespace launcher::platform {

// The program's arguments, its own name first. POSIX: main's `argv` as given, bytes of whatever
// encoding. Windows: the process's UTF-16 command line as CommandLineToArgvW reads it, in UTF-8 (main's
// `argv` holds the arguments in the ANSI code page, which loses every letter outside it). Call it from
// main with main's own parameters.
[[nodiscard]] std::vector<std::string> program_arguments(int argc, char** argv);

// Reopens a closed standard input, output or error on the null device, so that no file the program
// opens later takes its place. On Windows the standard output and error are also put in binary mode,
// so that a line ends in "\n" there as it does on POSIX. Call it first in main, before any other thread
// runs.
void reopen_closed_standard_streams();

// Makes a write to a pipe or socket whose reader has gone fail (EPIPE) instead of ending the process.
// POSIX: SIGPIPE is caught by a handler that does nothing; unlike an ignored signal, a caught one is
// back to its default in the programs the launcher starts. Windows has no such signal. Call it in main
// before any other thread runs.
void survive_closed_pipes();

// Ends the process at once with `code`: no static destructors or exit handlers run and the C streams
// are not flushed (flush them first). Any thread may call it.
[[noreturn]] void exit_now(int code);

}  // namespace launcher::platform
