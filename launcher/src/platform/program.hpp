#pragma once
// The program's own process: what its entry sets up before anything else runs, and its end.

namespace launcher::platform {

// Reopens a closed standard input, output or error on the null device, so that no file the program
// opens later takes its place. Call it first in main, before any other thread runs.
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
