#include "platform/program_file.hpp"

#include <windows.h>

#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "common/try.hpp"
#include "platform/process_win.hpp"
#include "platform/win32.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;

// The first bytes of a program image (its DOS header).
constexpr char kImageMark[] = {'M', 'Z'};
constexpr NTSTATUS kFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

IoError refusal(std::errc code, std::string text) { return IoError(std::make_error_code(code), std::move(text)); }

IoError not_regular() { return refusal(std::errc::invalid_argument, "not a regular file"); }

// One name inside a folder: not empty, not "." or "..", without a separator, a drive or stream colon
// or a NUL.
bool one_component(std::string_view name) {
  constexpr std::string_view kSeparators("/\\:\0", 4);
  return !name.empty() && name != "." && name != ".." && name.find_first_of(kSeparators) == std::string_view::npos;
}

// Opens `name` of the open folder `folder` to read it, with read sharing only (nobody may write, rename
// or delete it while it is held) and without following a reparse point at the name.
std::expected<File, IoError> open_held(HANDLE folder, std::string_view name) {
  if (!one_component(name)) return std::unexpected(IoError::from_errno(EINVAL));
  std::wstring wide = win32::wide(name);
  UNICODE_STRING unicode{};
  unicode.Buffer = wide.data();
  unicode.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE file = nullptr;
  const NTSTATUS status = ::NtCreateFile(
      &file, FILE_GENERIC_READ, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OPEN,
      FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (status == kFileIsADirectory) return std::unexpected(not_regular());
  if (status < 0) return std::unexpected(win32::error(::RtlNtStatusToDosError(status)));
  return File(file);
}

// Why the opened file is not a program file to start: a link, or anything but a disk file.
std::optional<IoError> kind_refusal(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) == 0) return win32::last_error();
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag)) {
    return IoError::from_errno(ELOOP);
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ::GetFileType(file) != FILE_TYPE_DISK) {
    return not_regular();
  }
  return std::nullopt;
}

// Whether the file begins with the mark of a program image; read at its first byte.
bool is_image(HANDLE file) {
  char head[sizeof kImageMark] = {};
  DWORD got = 0;
  OVERLAPPED at{};
  return ::ReadFile(file, head, sizeof head, &got, &at) != 0 && got == sizeof head &&
         std::equal(head, head + sizeof head, kImageMark);
}

// The final path of the open file, in the plain form where it is a short drive path (the form every
// program takes), else in the extended-length form.
std::expected<std::wstring, IoError> final_path_of(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = ::GetFinalPathNameByHandleW(file, path.data(), size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::unexpected(win32::last_error());
    if (length < size) {
      path.resize(length);
      break;
    }
    path.resize(length);
  }
  const bool drive = path.starts_with(kLongPrefix) && !path.starts_with(kLongUncPrefix);
  if (drive && path.size() - kLongPrefix.size() < MAX_PATH) path.erase(0, kLongPrefix.size());
  return path;
}

// MoveFileExW without replacing anything at `to`.
std::expected<void, IoError> move(const fs::path& from, const fs::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) == 0) return std::unexpected(win32::last_error());
  return {};
}

}  // namespace

std::expected<ProgramFile, IoError> ProgramFile::open(const Dir& folder, std::string_view name) {
  TSM_TRY_ASSIGN(auto file, open_held(folder.native(), name));
  if (auto refused = kind_refusal(file.native())) return std::unexpected(std::move(*refused));
  return ProgramFile(std::move(file), folder.child(name));
}

std::expected<Child, IoError> spawn_program(const ProgramFile& program, const std::vector<std::string>& args,
                                            const Dir* working_folder) {
  const HANDLE file = program.file_.native();
  if (!is_image(file)) return std::unexpected(refusal(std::errc::executable_format_error, "not a program"));
  TSM_TRY_ASSIGN(auto application, final_path_of(file));
  std::wstring folder;
  if (working_folder != nullptr) {
    TSM_TRY_ASSIGN(auto held, final_path_of(working_folder->native()));
    folder = std::move(held);
  }
  return winproc::start_process(application, winproc::command_line(program.path().native(), args), folder);
}

std::expected<void, ReplaceError> replace_program_file(const fs::path& exe, const fs::path& old,
                                                       const fs::path& new_file, const ReplaceHooks& hooks) {
  if (auto aside = move(exe, old); !aside) return std::unexpected(ReplaceError{std::move(aside.error()), std::nullopt});
  if (hooks.after) hooks.after(ReplaceStep::OldKept);
  if (auto moved_in = move(new_file, exe); !moved_in) {
    auto restored = move(old, exe);
    if (restored) return std::unexpected(ReplaceError{std::move(moved_in.error()), std::nullopt});
    return std::unexpected(ReplaceError{std::move(moved_in.error()), std::move(restored.error())});
  }
  if (hooks.after) hooks.after(ReplaceStep::NewInPlace);
  return {};
}

}  // namespace launcher::platform
