// Starting programs on Windows: the command line that carries the arguments, the working folder, exit
// codes, the handles a child inherits and the running program's own facts.

#include <windows.h>

#include <pthread.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/process_win.hpp"
#include "platform/system_error_win.hpp"
#include "test_files/files.hpp"
#include "child_program_win.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using launcher::testing::framed;
using launcher::testing::start_child;
using tsm::testing::read_file;
using tsm::testing::TempDir;
using tsm::testing::wait_for_file;

// The arguments the system's own parser finds in `line`, program name first.
std::vector<std::string> parsed(const std::wstring& line) {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(win32::utf8(words[i]));
  ::LocalFree(words);
  return out;
}

// Arguments that a careless quoting splits, joins or changes.
const std::vector<std::string> kHardArguments = {
    "plain",
    "",
    "a b",
    "tab\there",
    "line\nbreak",
    "\"",
    "say \"hi\"",
    "trailing\\",
    "C:\\Program Files\\x\\",
    "\\\\server\\share",
    "\\\"",
    "a\\\\\"b",
    "\\",
    "--locale=ru",
    "two  blanks",
    "ends with blank ",
    "%PATH%",
    "a&b|c<d>e^f",
};

TEST(ProgramCommandLine, EveryArgumentComesBackAsItWas) {
  std::vector<std::string> args = kHardArguments;
  args.push_back("Тесмир Онлайн");
  args.push_back("\xF0\x9F\x8E\xAE game");  // outside the Basic Multilingual Plane
  const std::wstring program = L"C:\\Games\\Tesmir Online\\launcher.exe";
  const std::vector<std::string> words = parsed(winproc::command_line(program, args));
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.front(), "C:\\Games\\Tesmir Online\\launcher.exe");
  EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.end()), args);
}

TEST(ProgramCommandLine, QuotesOnlyWhatNeedsThem) {
  EXPECT_EQ(winproc::quote_argument(L"--server"), L"--server");
  EXPECT_EQ(winproc::quote_argument(L"C:\\x\\"), L"C:\\x\\");  // no quotes, so no backslash doubles
  EXPECT_EQ(winproc::quote_argument(L""), L"\"\"");
  EXPECT_EQ(winproc::quote_argument(L"a b\\"), L"\"a b\\\\\"");
  EXPECT_EQ(winproc::quote_argument(L"a\\\"b"), L"\"a\\\\\\\"b\"");
}

// Windows hands a file named as a batch file to the command interpreter, whatever the case of its
// extension, also with trailing dots or blanks, which a plain path drops.
TEST(ProgramCommandLine, BatchFilesAreKnownByTheirName) {
  for (const wchar_t* name : {L"C:\\g\\start.bat", L"C:\\g\\START.CMD", L"C:\\g\\Start.Bat", L"C:\\g\\start.cmd. .",
                              L"\\\\?\\C:\\g\\start.bAt", L".bat"}) {
    EXPECT_TRUE(winproc::is_batch_file(name)) << platform::win32::utf8(name);
  }
  for (const wchar_t* name : {L"C:\\g\\start.exe", L"C:\\g\\start.bat.exe", L"C:\\g\\start.batx", L"C:\\g\\bat",
                              L"C:\\g\\startbat", L"C:\\g.bat\\start.exe", L"bat", L""}) {
    EXPECT_FALSE(winproc::is_batch_file(name)) << platform::win32::utf8(name);
  }
}

// The same arguments through a real child, read back by the system's parser and, for ASCII text, by
// the C runtime's.
TEST(ProgramSpawn, TheChildReadsExactlyTheArguments) {
  TempDir dir;
  const fs::path out = dir.path() / "args";
  auto child = start_child("args " + win32::utf8(out.native()), kHardArguments);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(read_file(out), framed(kHardArguments) + "--\n" + framed(kHardArguments));

  const std::vector<std::string> unicode = {"Тесмир", "\xF0\x9F\x8E\xAE", "ë ü"};
  fs::remove(out);
  auto wide = start_child("args " + win32::utf8(out.native()), unicode);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->wait(), 0);
  const std::string text = read_file(out);
  EXPECT_EQ(text.substr(0, text.find("--\n")), framed(unicode));
}

TEST(ProgramSpawn, WorkingFolderAndExitCodes) {
  TempDir dir;
  const fs::path folder = dir.path() / "Папка с пробелом";
  fs::create_directories(folder);
  const fs::path out = dir.path() / "cwd";
  auto in_folder = start_child("cwd " + win32::utf8(out.native()), {}, folder);
  ASSERT_TRUE(in_folder.has_value()) << in_folder.error().message();
  EXPECT_EQ(in_folder->wait(), 0);
  EXPECT_TRUE(fs::equivalent(fs::path(win32::wide(read_file(out))), folder));

  for (const unsigned code : {0u, 7u, 255u, 256u, 70000u, 0xC0000005u}) {
    SCOPED_TRACE(code);
    auto child = start_child("exit " + std::to_string(code));
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->wait(), static_cast<int>(code));
  }
}

TEST(ProgramSpawn, FailuresToStartAreErrors) {
  TempDir dir;
  tsm::testing::write_file(dir.path() / "start.bat", "@echo ran > ran\r\n");
  tsm::testing::write_file(dir.path() / "plain.exe", "not a program");
  const auto exe = current_exe();
  ASSERT_TRUE(exe.has_value());

  EXPECT_EQ(spawn(dir.path() / "missing.exe", {}, std::nullopt).error().errno_value(), ENOENT);
  EXPECT_EQ(spawn("launcher.exe", {}, std::nullopt).error().message(), "not a full path: launcher.exe");
  EXPECT_FALSE(spawn(dir.path() / "plain.exe", {}, std::nullopt).has_value());
  EXPECT_FALSE(spawn(*exe, {}, dir.path() / "no such folder").has_value());
  // A program or working folder longer than CreateProcessW takes (Wine's would misread it, or end this
  // process) is refused before it is tried.
  const fs::path deep = dir.path() / std::string(120, 'a') / std::string(120, 'b') / "start.exe";
  for (const auto& started : {spawn(deep, {}, std::nullopt), spawn(*exe, {}, deep.parent_path())}) {
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().errno_value(), ENAMETOOLONG);
    EXPECT_EQ(started.error().message(), "path too long");
  }
  // A batch file would be run by the command interpreter, which reads its arguments its own way.
  for (const char* name : {"start.bat", "START.CMD"}) {
    auto batch = spawn(dir.path() / name, {"a&b"}, dir.path());
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(batch.error().errno_value(), ENOEXEC);
    EXPECT_EQ(batch.error().message(), "a batch file is not started: " + display(dir.path() / name));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));
}

// Only the standard handles reach a child: an inheritable handle that this process holds does not, and
// the child writes to the standard output this process has, redirected to a file.
TEST(ProgramSpawn, OnlyTheStandardHandlesAreInherited) {
  TempDir dir;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE leaked = ::CreateFileW((dir.path() / "held").c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inheritable,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(leaked, INVALID_HANDLE_VALUE);
  char value[32];
  std::snprintf(value, sizeof value, "%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(leaked)));
  auto probe = start_child(std::string("handle ") + value);
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->wait(), 1) << "the child holds the inheritable handle " << value;
  ::CloseHandle(leaked);

  const fs::path output = dir.path() / "output";
  const HANDLE file = ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE previous = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, file);
  auto printer = start_child("print written by the child");
  ::SetStdHandle(STD_OUTPUT_HANDLE, previous);
  ASSERT_TRUE(printer.has_value());
  EXPECT_EQ(printer->wait(), 0);
  ::CloseHandle(file);
  EXPECT_NE(read_file(output).find("written by the child"), std::string::npos) << read_file(output);
}

// Dropping a Child neither waits for the process nor stops it: the child below ends only once this
// test, after the drop, creates the file it waits for.
TEST(ProgramSpawn, DroppingAChildLeavesItRunning) {
  TempDir dir;
  const fs::path go = dir.path() / "go";
  const fs::path done = dir.path() / "done";
  {
    auto waiting = start_child("wait " + win32::utf8(go.native()));
    ASSERT_TRUE(waiting.has_value());
  }
  tsm::testing::write_file(go, "");
  auto after = start_child("cwd " + win32::utf8(done.native()));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->wait(), 0);
  EXPECT_TRUE(wait_for_file(done));
}

// A system program comes from the Windows folder only: a program of that name beside the running
// executable or in the current folder is never taken, and one that the Windows folder lacks fails to
// start as a missing program.
TEST(WindowsProgram, OnlyFromTheWindowsFolder) {
  const auto exe = current_exe();
  ASSERT_TRUE(exe.has_value());
  wchar_t windows[MAX_PATH + 1];
  const UINT length = ::GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
  ASSERT_TRUE(length > 0 && length <= MAX_PATH);
  const fs::path windows_folder(std::wstring(windows, length));

  const fs::path explorer = windows_program("explorer.exe");
  EXPECT_EQ(explorer, windows_folder / "explorer.exe");
  EXPECT_TRUE(fs::is_regular_file(explorer)) << explorer;

  const std::string name = "tsm-windows-program-" + std::to_string(::GetCurrentProcessId()) + ".exe";
  const fs::path beside = exe->parent_path() / name;
  const fs::path here = fs::current_path() / name;
  tsm::testing::write_file(beside, "");
  tsm::testing::write_file(here, "");
  EXPECT_EQ(windows_program(name), windows_folder / name);
  EXPECT_EQ(spawn(windows_program(name), {}, std::nullopt).error().errno_value(), ENOENT);
  fs::remove(beside);
  fs::remove(here);
}

TEST(ProgramRunning, ExecutableIdAndThreadNames) {
  const auto exe = current_exe();
  ASSERT_TRUE(exe.has_value()) << exe.error().message();
  EXPECT_TRUE(exe->is_absolute());
  wchar_t own[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, own, MAX_PATH), 0u);
  EXPECT_EQ(*exe, fs::path(own));
  EXPECT_EQ(current_pid(), ::GetCurrentProcessId());
  EXPECT_EQ(effective_uid(), current_user());

  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get == nullptr) GTEST_SKIP() << "this system has no thread descriptions";
  const auto description = [&](HANDLE thread) {
    PWSTR text = nullptr;
    if (FAILED(get(thread, &text))) return std::string("?");
    std::string out = win32::utf8(text);
    ::LocalFree(text);
    return out;
  };
  name_this_thread("server-status");
  EXPECT_EQ(description(::GetCurrentThread()), "server-status");
  std::thread worker([] {});
  name_thread(worker, "обновление");
  EXPECT_EQ(description(static_cast<HANDLE>(::pthread_gethandle(worker.native_handle()))), "обновление");
  worker.join();
}

}  // namespace
}  // namespace launcher::platform
