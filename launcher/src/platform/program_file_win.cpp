#include "platform/program_file.hpp"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "common/try.hpp"
#include "platform/file_handle_win.hpp"
#include "platform/fs_shared.hpp"
#include "platform/path_form_win.hpp"
#include "platform/process_win.hpp"
#include "platform/system_error_win.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;

// The first bytes of a program image (its DOS header).
constexpr char kImageMark[] = {'M', 'Z'};

// A program file held to start it: read, with read sharing only (nobody may write, rename or delete it
// while it is held), and never a folder.
const nt::OpenSpec kHeld{.access = FILE_GENERIC_READ, .share = FILE_SHARE_READ, .options = nt::kNotFolder};

// Opens the regular file `name` of the open folder `folder` as kHeld (nt::open_regular()); a folder
// there is not a regular file either.
std::expected<File, IoError> open_held(HANDLE folder, std::string_view name) {
  TSM_TRY_ASSIGN(const Name checked, Name::of(name));
  auto file = nt::open_regular(folder, checked, kHeld);
  // nt::kNotFolder refuses a folder itself, as EISDIR.
  if (!file && file.error().errno_value() == EISDIR) return std::unexpected(fs_shared::not_regular());
  return file;
}

// Whether the file begins with the mark of a program image; read at its first byte.
bool is_image(HANDLE file) {
  char head[sizeof kImageMark] = {};
  DWORD got = 0;
  OVERLAPPED at{};
  return ::ReadFile(file, head, sizeof head, &got, &at) != 0 && got == sizeof head &&
         std::equal(head, head + sizeof head, kImageMark);
}

// The short (8.3) form of the full path `path`, names without one kept as they are.
std::expected<std::wstring, IoError> short_form(const fs::path& path) {
  TSM_TRY_ASSIGN(const auto name, winpath::checked_long_form(path));
  std::wstring out(name.size() + 1, L'\0');
  for (;;) {
    const DWORD length = ::GetShortPathNameW(name.c_str(), out.data(), static_cast<DWORD>(out.size()));
    if (length == 0) return std::unexpected(win32::last_error());
    const bool fits = length < out.size();
    out.resize(length);
    if (fits) return winpath::plain_form(out);
  }
}

// Whether this runs under Wine. Wine's CreateProcessW reads the program's long path into a buffer of
// MAX_PATH and, where that path does not fit, goes on with whatever that buffer held: there, a program
// whose long path is beyond MAX_PATH cannot be started by any of its names.
bool under_wine() {
  static const bool wine = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

// What start_path_of() names.
enum class StartPart : std::uint8_t { Program, WorkingFolder };

// The path by which CreateProcessW reaches the open `file` (the program, or its working folder),
// opened by `opened_by`: its final path where that is short enough for CreateProcessW, else its short
// (8.3) form where that is (a volume without 8.3 names has none) and opens to the very same file.
// Anything longer, and under Wine a program beyond MAX_PATH, is winpath::path_too_long(). (Wine's
// CreateProcessW also refuses a longer working folder, and with both longer brings the calling process
// down.)
std::expected<std::wstring, IoError> start_path_of(HANDLE file, const fs::path& opened_by, StartPart part) {
  TSM_TRY_ASSIGN(const auto final, nt::final_path_of(file, opened_by));
  if (final.native().size() <= winproc::kStartPathMax) return final.native();
  if (part == StartPart::Program && under_wine()) return std::unexpected(winpath::path_too_long());
  auto shorter = short_form(final);
  if (!shorter || shorter->size() > winproc::kStartPathMax) return std::unexpected(winpath::path_too_long());
  const auto same = nt::open_path(*shorter, 0, nt::kShareAll, OPEN_EXISTING, 0);
  if (!same || !nt::same_file(same->native(), file)) return std::unexpected(winpath::path_too_long());
  return std::move(*shorter);
}

// MoveFileExW without replacing anything at `to`.
std::expected<void, IoError> move(const fs::path& from, const fs::path& to) {
  TSM_TRY_ASSIGN(const auto source, winpath::checked_long_form(from));
  TSM_TRY_ASSIGN(const auto target, winpath::checked_long_form(to));
  if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
    return std::unexpected(win32::last_error());
  }
  return {};
}

}  // namespace

std::expected<ProgramFile, IoError> ProgramFile::open(const Dir& folder, std::string_view name) {
  TSM_TRY_ASSIGN(auto file, open_held(folder.native(), name));
  return ProgramFile(std::move(file), folder.child(name));
}

std::expected<Child, IoError> spawn_program(const ProgramFile& program, const std::vector<std::string>& args,
                                            const Dir* working_folder) {
  const HANDLE file = program.file_.native();
  if (!is_image(file)) return std::unexpected(refusal(std::errc::executable_format_error, "not a program"));
  TSM_TRY_ASSIGN(auto application, start_path_of(file, program.path(), StartPart::Program));
  std::wstring folder;
  if (working_folder != nullptr) {
    TSM_TRY_ASSIGN(auto held,
                   start_path_of(working_folder->native(), working_folder->path(), StartPart::WorkingFolder));
    folder = std::move(held);
  }
  return winproc::start_process(application, winproc::command_line(program.path().native(), args), folder);
}

// Windows maps a running program's file as its image and, for as long as it runs, refuses to replace
// it or to delete it under any of its names (ERROR_ACCESS_DENIED from MoveFileExW with
// MOVEFILE_REPLACE_EXISTING and from FileRenameInfo with ReplaceIfExists alike; Wine refuses the same
// and has no rename with POSIX semantics); it may only be renamed. So the running launcher cannot give
// way to the new one in one step as on POSIX: it is renamed aside first, then the new file takes its
// name, and between the two renames nothing has that name. A hard link to it made first would not
// close that moment: the replacing rename is refused all the same, and the link, a name of the
// running image too, could not be deleted again.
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
