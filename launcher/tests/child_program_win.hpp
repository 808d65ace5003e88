#pragma once
// A child program for the Windows tests of starting processes: the test program itself, started again
// with the test WindowsChild.Run alone (the argument kChildFilter, anywhere on its command line), does
// what the environment variable TSM_WINDOWS_CHILD asks (a word, a blank and its argument) and ends.
// Include this header in exactly one file of a test program: it defines that test.
//   args <file>     writes its arguments (but the test filter), as CommandLineToArgvW and as the C
//                   runtime read them, to <file>: framed() of each list, with "--" between
//   cwd <file>      writes the working folder to <file>
//   exit <n>        ends with exit code <n>
//   handle <h>      exits with 0 when the handle value <h> (hexadecimal) is open in it, else with 1
//   print <text>    writes <text> to its standard output
//   wait <file>     waits until <file> exists (at most a minute), then ends
//   ran <file>      writes "ran" and its arguments to <file> in its working folder

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/try.hpp"
#include "platform/process.hpp"
#include "platform/system_error_win.hpp"
#include "test_kit/wait.hpp"

namespace launcher::testing {

inline constexpr char kChildFilter[] = "--gtest_filter=WindowsChild.Run";
inline constexpr wchar_t kChildVariable[] = L"TSM_WINDOWS_CHILD";

// The arguments of this process's command line but the program and the test filter, as
// CommandLineToArgvW reads it.
inline std::vector<std::string> child_arguments() {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) {
    std::string word = platform::win32::utf8(words[i]);
    if (word != kChildFilter) out.push_back(std::move(word));
  }
  ::LocalFree(words);
  return out;
}

// The same as the C runtime read it for main(), in the ANSI code page (the same bytes as UTF-8 for
// ASCII text only).
inline std::vector<std::string> runtime_arguments() {
  std::vector<std::string> out;
  for (int i = 1; i < __argc; ++i) {
    if (std::string_view(__argv[i]) != kChildFilter) out.emplace_back(__argv[i]);
  }
  return out;
}

// Each argument as its length, ":" and its bytes, one per line.
inline std::string framed(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args) out += std::to_string(arg.size()) + ":" + arg + "\n";
  return out;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path temporary = path.native() + L".tmp";
  std::ofstream(temporary, std::ios::binary) << text;
  std::filesystem::rename(temporary, path);
}

// While it lives, the programs this process starts are children that do `mode` (see above), when they
// are this test program (or a copy of it) and get kChildFilter among their arguments.
class ChildRequest {
 public:
  explicit ChildRequest(const std::string& mode) {
    ::SetEnvironmentVariableW(kChildVariable, platform::win32::wide(mode).c_str());
  }
  ~ChildRequest() { ::SetEnvironmentVariableW(kChildVariable, nullptr); }
  ChildRequest(const ChildRequest&) = delete;
  ChildRequest& operator=(const ChildRequest&) = delete;
};

// Starts this test program (or `program`, a copy of it) again as the child that does `mode`, with
// `args` after the test filter, in `folder` when given.
inline std::expected<platform::Child, platform::IoError> start_child(
    const std::string& mode, std::vector<std::string> args = {},
    const std::optional<std::filesystem::path>& folder = std::nullopt,
    const std::optional<std::filesystem::path>& program = std::nullopt) {
  TSM_TRY_ASSIGN(const auto exe, platform::current_exe());
  args.insert(args.begin(), kChildFilter);
  const ChildRequest request(mode);
  return platform::spawn(program.value_or(exe), args, folder);
}

// Whether this runs under Wine, whose CreateProcessW cannot start a program whose long path is beyond
// MAX_PATH.
inline bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A copy of this test program at `path`.
inline void copy_this_program(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(platform::current_exe().value(), path, std::filesystem::copy_options::overwrite_existing);
}

// The child's part: does what TSM_WINDOWS_CHILD asks and ends the process.
inline void run_child(const std::string& request) {
  const std::size_t blank = request.find(' ');
  const std::string word = request.substr(0, blank);
  const std::string value = blank == std::string::npos ? "" : request.substr(blank + 1);
  const std::filesystem::path file = platform::win32::wide(value);
  int code = 0;
  if (word == "args") {
    write_text(file, framed(child_arguments()) + "--\n" + framed(runtime_arguments()));
  } else if (word == "cwd") {
    write_text(file, platform::path_text(std::filesystem::current_path()));
  } else if (word == "exit") {
    code = static_cast<int>(std::stoul(value));
  } else if (word == "handle") {
    DWORD flags = 0;
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(value, nullptr, 16)));
    code = ::GetHandleInformation(handle, &flags) != 0 ? 0 : 1;
  } else if (word == "print") {
    DWORD written = 0;
    (void)::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), value.data(), static_cast<DWORD>(value.size()), &written,
                      nullptr);
  } else if (word == "wait") {
    (void)tsm::testing::wait_until([&] { return std::filesystem::exists(file); }, std::chrono::minutes(1));
  } else if (word == "ran") {
    std::string text = "ran";
    for (const std::string& arg : child_arguments()) text += " " + arg;
    write_text(file, text);
  } else {
    code = 99;
  }
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}

TEST(WindowsChild, Run) {
  const DWORD size = ::GetEnvironmentVariableW(kChildVariable, nullptr, 0);
  if (size == 0) GTEST_SKIP() << "runs only as the child that a Windows process test starts";
  std::wstring request(size, L'\0');
  request.resize(::GetEnvironmentVariableW(kChildVariable, request.data(), size));
  run_child(platform::win32::utf8(request));
}

}  // namespace launcher::testing
