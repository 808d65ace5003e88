#include "platform/small_file.hpp"

#include <windows.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/try.hpp"
#include "platform/file_handle_win.hpp"
#include "platform/fs_shared.hpp"
#include "platform/path_form_win.hpp"
#include "platform/small_file_win.hpp"
#include "platform/system_error_win.hpp"

namespace launcher::platform {
namespace {

// Why the opened `file` may not be read as a plain file, or nothing when it may.
std::optional<IoError> kind_refusal(HANDLE file) {
  const auto facts = nt::attributes_of(file);
  if (!facts) return facts.error();
  switch (facts->kind) {
    case FileKind::Regular: return std::nullopt;
    case FileKind::Link: return link_refusal();
    case FileKind::Folder: return IoError::from_errno(EISDIR);
    case FileKind::Other: break;
  }
  return fs_shared::not_regular();
}

}  // namespace

std::optional<IoError> private_file_refusal(const std::filesystem::path& path, const acl::SecurityFacts& facts) {
  if (facts.owner == acl::OwnerKind::Other) {
    return refusal(std::errc::operation_not_permitted,
                   "owned by " + facts.owner_name + ", not by you, the Administrators or the system");
  }
  if (facts.writers.empty()) return std::nullopt;
  const std::filesystem::path shown = absolute_path(path).value_or(path);
  return refusal(std::errc::operation_not_permitted,
                 "others may change it (" + acl::writer_names(facts.writers) +
                     " may write); run: " + acl::mend_writers_command(shown, facts.writers, false));
}

FileMode replacement_mode(const std::optional<Attributes>&, ModeChange) { return kPrivateMode; }

// The file keeps its access list whatever the ModeChange, whoever gave it: the launcher makes its own
// settings file private from the start (acl::private_file_descriptor()).
std::expected<PrivateFile, IoError> read_private_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                      ModeChange) {
  // The file itself (a reparse point is opened, never followed), shared with every other reader and
  // writer so that an editor that holds it open does not make it unreadable; a folder opens too, to be
  // told apart.
  TSM_TRY_ASSIGN(const auto name, winpath::checked_long_form(path));
  const HANDLE handle =
      ::CreateFileW(name.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
  File file(handle);
  if (auto refused = kind_refusal(handle)) return std::unexpected(std::move(*refused));
  TSM_TRY_ASSIGN(const auto facts, acl::read_facts(handle));
  if (auto refused = private_file_refusal(path, facts)) return std::unexpected(std::move(*refused));
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(handle, &size) == 0) return std::unexpected(win32::last_error());
  TSM_TRY_ASSIGN(auto content, read_bounded(file, static_cast<std::uint64_t>(size.QuadPart), max_bytes));
  return PrivateFile{.content = std::move(content), .made_private_from = std::nullopt};
}

}  // namespace launcher::platform
