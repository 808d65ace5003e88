#pragma once
// The program's own process: its arguments, what its entry sets up before anything else runs, and its
// end.

#include <string>
#include <vector>

namespace launcher::platform {

// Windows: every DLL that the process loads by name from now on (a delay-loaded import of the
// executable, or one that a library such as GLFW loads itself) comes from the system folder only,
// never from the executable's folder, the current folder or PATH, where anyone may have left a file of
// that name. The executable's imports that are not among Windows' known DLLs are delay-loaded (the
// build links them so, cmake/WindowsDelayLoad.cmake), so none of them is loaded before this call. Call
// it before anything can load a DLL: in a static initialiser that runs before all others (the C
// runtime's and the libraries' own set-up may load DLLs before main), before any other thread runs.
// POSIX: nothing (a program's shared libraries come from the system's paths, never from its folder).
void restrict_library_search();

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
