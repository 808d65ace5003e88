// What only the Windows side of the file-system services has: links told from their reparse tags,
// Windows file times, sharing modes (a held folder, a file that a running program holds), names that
// Windows reads as paths, Windows error codes, and the update lock between two processes.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "engine/fsx.hpp"
#include "platform/acl_win.hpp"
#include "fs_fixture.hpp"
#include "fsx_fixture.hpp"
#include "platform/file_handle_win.hpp"
#include "platform/fs.hpp"
#include "platform/lock.hpp"
#include "platform/path_form_win.hpp"
#include "platform/system_error_win.hpp"
#include "access_list_win.hpp"
#include "child_program_win.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using launcher::testing::DeepFolder;
using launcher::testing::exists_no_follow;
using launcher::testing::read_file;
using launcher::testing::TempDir;
using launcher::testing::write_file;

// Reparse tags as Windows defines them.
constexpr std::uint32_t kSymlink = 0xA000000C;
constexpr std::uint32_t kMountPoint = 0xA0000003;  // a junction
constexpr std::uint32_t kDedup = 0x80000013;
constexpr std::uint32_t kWof = 0x80000017;  // a compressed file
constexpr std::uint32_t kCloud = 0x9000001A;
constexpr std::uint32_t kUnixSocket = 0x80000023;
constexpr std::uint32_t kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
constexpr std::uint32_t kFolder = FILE_ATTRIBUTE_DIRECTORY;

// Wine makes no links, so links are told apart here from the attributes and tags Windows reports.
TEST(WindowsFileKind, LinksAreNameSurrogateReparsePoints) {
  struct Case {
    std::uint32_t attributes;
    std::uint32_t tag;
    FileKind kind;
  };
  const Case cases[] = {
      {FILE_ATTRIBUTE_NORMAL, 0, FileKind::Regular},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 0, FileKind::Regular},
      {kFolder, 0, FileKind::Folder},
      {kReparse | FILE_ATTRIBUTE_ARCHIVE, kSymlink, FileKind::Link},
      {kReparse | kFolder, kSymlink, FileKind::Link},
      {kReparse | kFolder, kMountPoint, FileKind::Link},
      {kReparse, nt::kNameSurrogate, FileKind::Link},
      // Reparse points that are no name surrogates are plain files and folders.
      {kReparse, kDedup, FileKind::Regular},
      {kReparse, kWof, FileKind::Regular},
      {kReparse, kUnixSocket, FileKind::Regular},
      {kReparse | kFolder, kCloud, FileKind::Folder},
      // A tag counts only with the reparse attribute.
      {FILE_ATTRIBUTE_NORMAL, kSymlink, FileKind::Regular},
      {kFolder, kMountPoint, FileKind::Folder},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nt::kind_of(c.attributes, c.tag), c.kind) << std::hex << c.attributes << " " << c.tag;
    EXPECT_EQ(nt::from_facts(c.attributes, c.tag, 7, 0).kind, c.kind);
  }
}

TEST(WindowsFileKind, FactsAsAttributes) {
  const auto file = nt::from_facts(FILE_ATTRIBUTE_ARCHIVE, 0, 1234, 0);
  EXPECT_EQ(file.size, 1234u);
  EXPECT_EQ(file.mode, 0644u);
  EXPECT_EQ(file.owner, current_user());
  EXPECT_EQ(nt::from_facts(FILE_ATTRIBUTE_READONLY, 0, 0, 0).mode, 0444u);
  const auto folder = nt::from_facts(kFolder | FILE_ATTRIBUTE_READONLY, 0, 4096, 0);
  EXPECT_EQ(folder.mode, 0755u);
  EXPECT_EQ(folder.size, 0u);
}

TEST(WindowsFileKind, FileTimesAsUnixTimes) {
  constexpr std::uint64_t kEpoch = 116'444'736'000'000'000ULL;  // 1970-01-01 in 100 ns since 1601
  constexpr std::uint64_t kSecond = 10'000'000;
  struct Case {
    std::uint64_t file_time;
    nt::UnixTime unix;
  };
  const Case cases[] = {
      {kEpoch, {0, 0}},
      {kEpoch + 1, {0, 100}},
      {kEpoch + 1733932800 * kSecond + 1234567, {1733932800, 123456700}},
      {kEpoch - 1, {-1, 999999900}},
      {kEpoch - kSecond, {-1, 0}},
      {kEpoch - 100 * kSecond + 1234567, {-100, 123456700}},
      {0, {-11644473600, 0}},
      {std::numeric_limits<std::uint64_t>::max(),
       {static_cast<std::int64_t>((std::numeric_limits<std::uint64_t>::max() - kEpoch) / kSecond), 955161500}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nt::unix_time(c.file_time), c.unix) << c.file_time;
  }
}

TEST(WindowsErrors, ErrnoValuesWindowsCodesAndEnglishTexts) {
  const std::pair<unsigned long, int> cases[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},   {ERROR_PATH_NOT_FOUND, ENOENT},      {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_SHARING_VIOLATION, EBUSY}, {ERROR_LOCK_VIOLATION, EWOULDBLOCK}, {ERROR_ALREADY_EXISTS, EEXIST},
      {ERROR_FILE_EXISTS, EEXIST},      {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},    {ERROR_DISK_FULL, ENOSPC},
      {ERROR_HANDLE_DISK_FULL, ENOSPC}, {ERROR_DIRECTORY, ENOTDIR},          {ERROR_INVALID_NAME, EINVAL},
  };
  for (const auto& [code, value] : cases) {
    const IoError error = win32::error(code);
    EXPECT_EQ(error.errno_value(), value) << code;
    EXPECT_EQ(error.system_code, code);
    const std::string text = error.message();
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  const IoError unknown = win32::error(0x2FFFFFFF);
  EXPECT_EQ(unknown.errno_value(), 0);
  EXPECT_NE(unknown.message().find("Windows error 805306367"), std::string::npos) << unknown.message();

  // The codes by which Windows refuses to replace a file that a running program holds.
  EXPECT_TRUE(is_held_by_another_program(win32::error(ERROR_ACCESS_DENIED)));
  EXPECT_TRUE(is_held_by_another_program(win32::error(ERROR_SHARING_VIOLATION)));
  EXPECT_TRUE(is_held_by_another_program(IoError::from_errno(EBUSY)));
  EXPECT_FALSE(is_held_by_another_program(win32::error(ERROR_FILE_NOT_FOUND)));
  EXPECT_FALSE(is_held_by_another_program(IoError::from_errno(EACCES)));
  // A folder where a file was asked for.
  EXPECT_EQ(win32::nt_error(static_cast<long>(0xC00000BAL)).errno_value(), EISDIR);
  // Errno values keep their own texts; they are not Windows codes.
  EXPECT_EQ(IoError::from_errno(EINVAL).message(), "Invalid argument");
}

// The directory search that stands in for a file that cannot be opened even for its attributes (a
// paging file) gives what the handle gives; its name is never taken as a pattern.
TEST(WindowsDir, ADirectorySearchGivesTheAttributes) {
  TempDir dir;
  write_file(dir.path() / "file.pak", "12345");
  write_file(dir.path() / "other.pak", "x");
  fs::create_directory(dir.path() / "folder");
  launcher::testing::set_mtime(dir.path() / "file.pak", 1733932800, 123456700);
  auto folder = Dir::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  const auto by_handle = folder->attributes("file.pak");
  const auto found = nt::search_entry(folder->native(), L"FILE.pak");
  ASSERT_TRUE(by_handle.has_value());
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->kind, FileKind::Regular);
  EXPECT_EQ(found->size, 5u);
  EXPECT_EQ(found->mtime_sec, 1733932800);
  EXPECT_EQ(found->mtime_nsec, 123456700u);
  EXPECT_TRUE(found->same_file(*by_handle));
  EXPECT_EQ(nt::search_entry(folder->native(), L"folder")->kind, FileKind::Folder);
  for (const wchar_t* name : {L"missing.pak", L"*.pak", L"f*", L"file.pa?"}) {
    const auto none = nt::search_entry(folder->native(), name);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().errno_value(), ENOENT);
  }
}

// Names that Windows would read as more than one component, as a drive or as a data stream.
TEST(WindowsDir, NamesThatWindowsReadsAsPathsAreRefused) {
  TempDir dir;
  fs::create_directories(dir.path() / "inner");
  write_file(dir.path() / "outside", "keep");
  auto inner = Dir::open(dir.path() / "inner");
  ASSERT_TRUE(inner.has_value());
  const std::string full = path_text(dir.path() / "outside");
  for (const std::string& name : {std::string("..\\outside"), std::string("a\\b"), std::string("\\outside"),
                                  std::string("c:"), std::string("x:stream"), std::string("x::$DATA"), full}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(inner->open_regular(name).error().errno_value(), EINVAL);
    EXPECT_EQ(inner->open_or_create(name).error().errno_value(), EINVAL);
    EXPECT_EQ(inner->create_new(name).error().errno_value(), EINVAL);
    EXPECT_EQ(inner->open_folder(name).error().errno_value(), EINVAL);
    EXPECT_EQ(inner->remove_file(name).error().errno_value(), EINVAL);
    EXPECT_EQ(inner->rename(name, *inner, "x").error().errno_value(), EINVAL);
  }
  EXPECT_EQ(read_file(dir.path() / "outside"), "keep");
  EXPECT_TRUE(fs::is_empty(dir.path() / "inner"));
  // Letter case does not matter to Windows names.
  write_file(dir.path() / "inner" / "Name.pak", "x");
  EXPECT_EQ(inner->open_regular("NAME.PAK")->read_to_end(), "x");
}

// A held folder cannot be renamed or removed, by another program or by this one, until it is let go.
TEST(WindowsDir, AHeldFolderStaysWhereItIs) {
  TempDir dir;
  fs::create_directories(dir.path() / "held");
  auto root = Dir::open(dir.path());
  auto held = Dir::open(dir.path() / "held");
  ASSERT_TRUE(root.has_value());
  ASSERT_TRUE(held.has_value());
  const std::wstring from = (dir.path() / "held").native();
  const std::wstring to = (dir.path() / "moved").native();
  EXPECT_EQ(::MoveFileExW(from.c_str(), to.c_str(), 0), 0);
  EXPECT_EQ(::RemoveDirectoryW(from.c_str()), 0);
  EXPECT_FALSE(root->remove_folder("held").has_value());
  EXPECT_FALSE(root->rename("held", *root, "moved").has_value());
  EXPECT_TRUE(fs::is_directory(dir.path() / "held"));
  // Its files can still be made, renamed and deleted.
  ASSERT_TRUE(held->create_new("a").has_value());
  ASSERT_TRUE(held->rename("a", *held, "b").has_value());
  ASSERT_TRUE(held->remove_file("b").has_value());

  *held = Dir();
  ASSERT_TRUE(root->remove_folder("held").has_value());
  EXPECT_FALSE(exists_no_follow(dir.path() / "held"));
}

// A file that another program holds open without delete sharing (as a running game holds its files)
// cannot be replaced: the refusal is access denied or a sharing violation, which fsx words as the
// game still running; the source stays.
TEST(WindowsFs, AFileHeldWithoutDeleteSharingIsNotReplaced) {
  TempDir dir;
  const fs::path root = dir.path() / "client";
  write_file(root / "game.exe", "old");
  write_file(dir.path() / "new", "new");
  const HANDLE game = ::CreateFileW((root / "game.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(game, INVALID_HANDLE_VALUE);

  const auto renamed = rename_replace(dir.path() / "new", root / "game.exe");
  ASSERT_FALSE(renamed.has_value());
  EXPECT_TRUE(is_held_by_another_program(renamed.error())) << renamed.error().system_code;
  auto folder = Dir::open(dir.path());
  auto client = Dir::open(root);
  ASSERT_TRUE(folder.has_value());
  ASSERT_TRUE(client.has_value());
  const auto moved = folder->rename("new", *client, "game.exe");
  ASSERT_FALSE(moved.has_value());
  EXPECT_TRUE(is_held_by_another_program(moved.error())) << moved.error().system_code;

  const auto installed = fsx::install_from(root, "game.exe", dir.path() / "new");
  ASSERT_FALSE(installed.has_value());
  const std::string text = installed.error().message();
  EXPECT_TRUE(text.starts_with(display(root / "game.exe") + ": ")) << text;
  EXPECT_TRUE(text.ends_with(fsx::kGameRunningHint)) << text;
  EXPECT_EQ(read_file(dir.path() / "new"), "new");

  // Deleting it is refused too, with the plain error.
  const auto removed = fsx::remove_file(root, "game.exe");
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().message().find(fsx::kGameRunningHint), std::string::npos);
  ::CloseHandle(game);
  EXPECT_EQ(read_file(root / "game.exe"), "old");
  EXPECT_TRUE(fsx::install_from(root, "game.exe", dir.path() / "new").has_value());
  EXPECT_EQ(read_file(root / "game.exe"), "new");
}

// A new file at `path` with `content`, through the launcher's own calls (which take any length).
void write_new(const fs::path& path, std::string_view content) {
  auto file = File::create_new(path);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_TRUE(file->write_all(content).has_value());
  ASSERT_TRUE(file->close().has_value());
}

std::string read_whole(const fs::path& path) {
  auto file = File::open_regular(path);
  if (!file) return "(" + file.error().message() + ")";
  return file->read_to_end().value_or("(unreadable)");
}

TEST(WindowsPath, RootsAndPlainForms) {
  const std::pair<std::wstring_view, std::size_t> roots[] = {
      {L"C:\\games\\x", 3},
      {L"C:", 2},
      {L"c:games", 2},
      {L"\\\\?\\C:\\games", 7},
      {L"\\\\?\\C:", 6},
      {L"\\\\server\\share\\games", 15},
      {L"\\\\?\\UNC\\server\\share\\games", 21},
      {L"\\\\?\\UNC\\server\\share", 20},
      {L"\\\\?\\Volume{1234}\\games", 17},
      {L"\\games", 1},
      {L"games\\x", 0},
      {L"", 0},
  };
  for (const auto& [path, length] : roots) {
    EXPECT_EQ(winpath::root_length(path), length) << win32::utf8(path);
  }
  EXPECT_TRUE(winpath::is_root(L"\\\\?\\C:"));
  EXPECT_TRUE(winpath::is_root(L"\\\\?\\C:\\"));
  EXPECT_TRUE(winpath::is_root(L"C:\\"));
  EXPECT_FALSE(winpath::is_root(L"\\\\?\\C:\\games"));
  EXPECT_FALSE(winpath::is_root(L""));

  // Only a drive path loses its "\\?\" (and a share's becomes "\\\\").
  const std::pair<std::wstring_view, std::wstring_view> forms[] = {
      {L"\\\\?\\C:\\games", L"C:\\games"},
      {L"\\\\?\\c:\\", L"c:\\"},
      {L"\\\\?\\C:", L"\\\\?\\C:"},
      {L"\\\\?\\UNC\\server\\share\\games", L"\\\\server\\share\\games"},
      {L"\\\\?\\Volume{1234}\\games", L"\\\\?\\Volume{1234}\\games"},
      {L"C:\\games", L"C:\\games"},
  };
  for (const auto& [path, plain] : forms) {
    EXPECT_EQ(winpath::plain_form(path), plain) << win32::utf8(path);
  }
}

// Deep install folders: the final path is found at every length (Wine's GetFinalPathNameByHandleW
// stops at MAX_PATH), in its plain form when the path was given with "\\?\", and with the long names
// when the file was opened by its short (8.3) ones.
TEST(WindowsFs, FinalPathAtAnyLength) {
  TempDir dir;
  for (const int names : {1, 4, 6, 20}) {
    SCOPED_TRACE(names);
    const DeepFolder folders(dir.path() / std::to_string(names), names);
    const fs::path& deep = folders.path();
    write_new(deep / "file", "x");
    EXPECT_EQ(final_path(deep / "file").value_or("(failed)"), deep / "file");
    EXPECT_EQ(final_path(L"\\\\?\\" + (deep / "file").native()).value_or("(failed)"), deep / "file");
    auto folder = Dir::open(deep);
    ASSERT_TRUE(folder.has_value()) << folder.error().message();
    EXPECT_EQ(folder->final_path().value_or("(failed)"), deep);
    auto inner = folder->make_folder("inner", 0755);
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(folder->open_folder("inner")->final_path().value_or("(failed)"), deep / "inner");

    std::wstring short_name(winpath::kMaxPathChars, L'\0');
    const std::wstring long_name = winpath::long_form(deep / "file");
    const DWORD length = ::GetShortPathNameW(long_name.c_str(), short_name.data(), winpath::kMaxPathChars);
    ASSERT_GT(length, 0u);
    short_name.resize(length);
    EXPECT_EQ(final_path(short_name).value_or("(failed)"), deep / "file") << win32::utf8(short_name);
  }
}

// "\\?\" paths are taken as they are: folders are made below one, and it opens.
TEST(WindowsFs, ExtendedLengthPathsAreTaken) {
  TempDir dir;
  const fs::path given = L"\\\\?\\" + (dir.path() / "made" / "below").native();
  ASSERT_TRUE(create_folders(given).has_value());
  EXPECT_TRUE(read_attributes(dir.path() / "made" / "below")->is_folder());
  EXPECT_TRUE(create_folders(given).has_value());  // an existing folder is success
  write_new(given / "file", "x");
  EXPECT_EQ(read_whole(dir.path() / "made" / "below" / "file"), "x");
  EXPECT_EQ(Dir::open(given)->final_path().value_or("(failed)"), dir.path() / "made" / "below");
}

// A name longer than the system's longest, or a path beyond 32,767 characters even in the
// extended-length form: "path too long", by path and by folder alike. The longest name works.
TEST(WindowsFs, PathsBeyondTheSystemsLimitsAreTooLong) {
  TempDir dir;
  const std::string longest(winpath::kMaxNameChars, 'n');
  const std::string beyond(winpath::kMaxNameChars + 1, 'n');
  ASSERT_TRUE(create_folders(dir.path() / longest).has_value());
  write_new(dir.path() / longest / "file", "x");
  auto folder = Dir::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->attributes(longest)->is_folder());

  fs::path huge = dir.path();
  while (huge.native().size() <= winpath::kMaxPathChars) huge /= std::string(200, 'h');
  const auto too_long = [](const auto& result) {
    return !result.has_value() && result.error().errno_value() == ENAMETOOLONG &&
           result.error().message() == "path too long";
  };
  EXPECT_TRUE(too_long(create_folders(dir.path() / beyond)));
  EXPECT_TRUE(too_long(create_folders(huge)));
  EXPECT_TRUE(too_long(File::create_new(dir.path() / beyond)));
  EXPECT_TRUE(too_long(read_attributes(huge)));
  EXPECT_TRUE(too_long(final_path(huge)));
  EXPECT_TRUE(too_long(rename_replace(dir.path() / longest / "file", dir.path() / beyond)));
  EXPECT_TRUE(too_long(folder->make_folder(beyond, 0755)));
  EXPECT_TRUE(too_long(folder->create_new(beyond)));
  EXPECT_TRUE(too_long(folder->attributes(beyond)));
  EXPECT_EQ(read_whole(dir.path() / longest / "file"), "x");
  launcher::testing::remove_tree(dir.path() / longest);
}

// A deep install folder with a manifest path of 200 bytes: a file is installed, and replaced, there.
TEST(WindowsFsx, InstallsBelowAFolderBeyondMaxPath) {
  TempDir dir;
  const DeepFolder folders(dir.path() / "install", 5);
  const fs::path& root = folders.path();
  const std::string rel = std::string(63, 'a') + "/" + std::string(63, 'b') + "/" + std::string(63, 'c') + "/deep.dat";
  ASSERT_EQ(rel.size(), 200u);
  for (const std::string_view content : {"first", "second"}) {
    write_new(dir.path() / "new", content);
    const auto installed = fsx::install_from(root, rel, dir.path() / "new");
    ASSERT_TRUE(installed.has_value()) << installed.error().message();
    EXPECT_EQ(*installed, root / fs::path(rel).make_preferred());
    EXPECT_EQ(read_whole(*installed), content);
  }
}

// The environment variable that makes this program, started again, try the update lock named in it.
constexpr const char* kLockChild = "TSM_LOCK_CHILD";

// Runs this test program again with only `test` and kLockChild set to `lock`; its exit code.
int run_child(const std::string& test, const fs::path& lock) {
  wchar_t exe[MAX_PATH * 4];
  const DWORD length = ::GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
  EXPECT_GT(length, 0u);
  std::wstring command = L"\"" + std::wstring(exe, length) + L"\" --gtest_filter=" + win32::wide(test);
  EXPECT_NE(::SetEnvironmentVariableW(win32::wide(kLockChild).c_str(), lock.c_str()), 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started =
      ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
  ::SetEnvironmentVariableW(win32::wide(kLockChild).c_str(), nullptr);
  if (started == 0) return -1;
  ::WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return static_cast<int>(code);
}

// The child's side: passes when the lock it is given is busy (only when started by the test below).
TEST(WindowsLockChild, FindsTheLockBusy) {
  const char* lock = std::getenv(kLockChild);
  if (lock == nullptr) GTEST_SKIP() << "runs only as the child of WindowsLock.IsBusyForAnotherProcess";
  const auto tried = FileLock::try_lock(path_from_text(lock));
  ASSERT_FALSE(tried.has_value());
  EXPECT_TRUE(tried.error().busy) << tried.error().error.message();
}

// The child's side: passes when it can take the lock it is given.
TEST(WindowsLockChild, TakesTheLock) {
  const char* lock = std::getenv(kLockChild);
  if (lock == nullptr) GTEST_SKIP() << "runs only as the child of WindowsLock.IsBusyForAnotherProcess";
  EXPECT_TRUE(FileLock::try_lock(path_from_text(lock)).has_value());
}

TEST(WindowsLock, IsBusyForAnotherProcess) {
  TempDir dir;
  const fs::path path = dir.path() / "update.lock";
  auto folder = Dir::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  auto lock = FileLock::try_lock(*folder, "update.lock");
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(run_child("WindowsLockChild.FindsTheLockBusy", path), 0);
  *lock = FileLock();
  EXPECT_EQ(run_child("WindowsLockChild.TakesTheLock", path), 0);
  // The busy error is the Windows lock violation.
  auto first = FileLock::try_lock(path);
  ASSERT_TRUE(first.has_value());
  const auto second = FileLock::try_lock(path);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().error.system_code, static_cast<unsigned long>(ERROR_LOCK_VIOLATION));
}

// A lock file whose access list lets others open it (as an older build's folder passed on) is kept, with
// its content, and gets an access list that only the user passes, whether its lock is free or held
// through another handle (standing for another user's, opened before): busy then, until it lets go.
TEST(WindowsLock, AFileOthersCouldOpenIsMadePrivateInPlace) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held through another handle" : "free");
    TempDir dir;
    const fs::path path = dir.path() / "update.lock";
    write_file(path, "old");
    ASSERT_TRUE(launcher::testing::set_access(path, launcher::testing::kEveryone, GENERIC_READ, GRANT_ACCESS));
    const auto before = read_attributes(path);
    ASSERT_TRUE(before.has_value());
    HANDLE old = INVALID_HANDLE_VALUE;
    if (held) {
      old = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(old, INVALID_HANDLE_VALUE);
      OVERLAPPED from_start{};
      ASSERT_NE(
          ::LockFileEx(old, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &from_start),
          0);
    }
    auto folder = Dir::open(dir.path());
    ASSERT_TRUE(folder.has_value());

    auto lock = FileLock::try_lock(*folder, "update.lock");
    EXPECT_EQ(lock.has_value(), !held);
    if (held) {
      ASSERT_FALSE(lock.has_value());
      EXPECT_TRUE(lock.error().busy) << lock.error().error.message();
      ::CloseHandle(old);
      lock = FileLock::try_lock(*folder, "update.lock");
      ASSERT_TRUE(lock.has_value()) << lock.error().error.message();
    }
    *lock = FileLock();
    const auto after = read_attributes(path);
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->same_file(*before)) << "the lock file was replaced";
    EXPECT_EQ(read_file(path), "old");
    const auto file = File::open_read(path);
    ASSERT_TRUE(file.has_value());
    const auto only_user = acl::only_user_may_open(file->native());
    ASSERT_TRUE(only_user.has_value()) << only_user.error().message();
    if (!*only_user && launcher::testing::under_wine()) {
      std::printf("not checked under Wine, which refuses the owner a new access list on a file it holds\n");
      continue;
    }
    EXPECT_TRUE(*only_user);
  }
}

}  // namespace
}  // namespace launcher::platform
