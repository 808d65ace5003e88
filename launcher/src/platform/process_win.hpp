#pragma once
// What the Windows sides of the process services share: the command line that carries an argument
// vector, and the start of a program named by its full path that inherits only the standard handles.
// Only *_win.cpp files and Windows tests include this header. Any thread may call these functions.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/process.hpp"

namespace launcher::platform::winproc {

// The longest program path or working folder CreateProcessW takes: MAX_PATH less the terminating null
// and the separator it adds to a folder.
inline constexpr std::size_t kStartPathMax = 258;

// `arg` as one argument of a command line, so that CommandLineToArgvW and the C runtime read it back
// exactly: as it is when it is not empty and holds no blank, tab, line break or double quote; else in
// double quotes, with a backslash before each double quote inside and every run of backslashes that
// ends at a double quote (or at the closing one) doubled. Pure.
[[nodiscard]] std::wstring quote_argument(std::wstring_view arg);

// The command line of a program named `program` (argv[0], in double quotes: a Windows path never holds
// one) and the UTF-8 arguments `args`, each as quote_argument() writes it, separated by one blank. Pure.
[[nodiscard]] std::wstring command_line(std::wstring_view program, const std::vector<std::string>& args);

// Whether Windows would hand the program file `path` to the command interpreter, which reads the
// command line by rules of its own and the file again by its name: its name ends in ".bat" or ".cmd"
// in any case, also before trailing dots and blanks (which Windows drops from a plain path). Pure.
[[nodiscard]] bool is_batch_file(std::wstring_view path);

// Starts the program file `application` (a full path; nothing is searched and no extension added) with
// `command_line`, the inherited environment and only the valid standard handles of this process
// (duplicated for the child and listed with PROC_THREAD_ATTRIBUTE_HANDLE_LIST, so that no other
// inheritable handle reaches it), in `folder` when it is not empty (else in the current folder). The
// thread handle is closed at once; the process handle is the Child's. A batch file (is_batch_file) is
// never started (ENOEXEC, "a batch file is not started: {application}"). An application or folder
// longer than kStartPathMax fails with ENAMETOOLONG, "path too long", before CreateProcessW is asked
// (Wine's misreads such paths, and with both long brings the calling process down).
[[nodiscard]] std::expected<Child, IoError> start_process(const std::wstring& application, std::wstring command_line,
                                                          const std::wstring& folder);

}  // namespace launcher::platform::winproc
