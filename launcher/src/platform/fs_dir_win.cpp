// Windows side of Dir: a folder handle shared for reading and writing but not for deleting, so that
// nobody can rename or delete the folder while it is held, and every name opened relative to it
// (NtCreateFile with the folder as root) without following a reparse point at the name. What a Dir
// makes takes no access list from its folder: a file is the user's alone, a folder gets
// acl::folder_descriptor() of its mode.
#include "platform/fs.hpp"

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "common/try.hpp"
#include "platform/acl_win.hpp"
#include "platform/file_handle_win.hpp"
#include "platform/reparse.hpp"
#include "platform/system_error_win.hpp"

#include <winioctl.h>

namespace launcher::platform {
namespace {

// READ_CONTROL lets the folder's owner be read (the folder trust check).
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | READ_CONTROL;
constexpr ULONG kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

const nt::OpenSpec kHeldFolder{.access = kFolderAccess, .share = kFolderShare, .options = nt::kFolder};
// An entry opened as it is: its owner may be read, and its folder is held as a Dir holds its own.
const nt::OpenSpec kEntry{.access = READ_CONTROL, .share = kFolderShare};

ULONG created_attributes(FileMode mode) { return (mode & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL; }

// `file` as a held folder: a link is link_at_name(), anything but a folder ENOTDIR; a folder that is a
// reparse point of another kind is opened again with its reparse point processed.
std::expected<File, IoError> keep_folder(File file) {
  std::uint32_t raw = 0;
  TSM_TRY_ASSIGN(const auto facts, nt::attributes_of(file.native(), &raw));
  if (facts.is_link()) return std::unexpected(nt::link_at_name());
  if (!facts.is_folder()) return std::unexpected(IoError::from_errno(ENOTDIR));
  if ((raw & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return nt::reopen(file.native(), kHeldFolder);
  return file;
}

}  // namespace

std::expected<Dir, IoError> Dir::open(const std::filesystem::path& path) {
  TSM_TRY_ASSIGN(auto folder, nt::open_path(path, kFolderAccess, kFolderShare, OPEN_EXISTING, 0));
  TSM_TRY_ASSIGN(const auto facts, nt::attributes_of(folder.native()));
  if (!facts.is_folder()) return std::unexpected(IoError::from_errno(ENOTDIR));
  return Dir(std::move(folder), path);
}

std::expected<Dir, IoError> Dir::do_open_folder(const Name& name) const {
  auto opened = nt::open_relative(native(), name, kHeldFolder);
  if (!opened) {
    // A link to a file is "not a folder" to the open; say what it is.
    if (opened.error().errno_value() == ENOTDIR) {
      if (const auto own = do_attributes(name); own && own->is_link()) return std::unexpected(nt::link_at_name());
    }
    return std::unexpected(opened.error());
  }
  TSM_TRY_ASSIGN(auto folder, keep_folder(std::move(*opened)));
  return Dir(std::move(folder), child(name.text()));
}

std::expected<File, IoError> Dir::do_open_entry(const Name& name) const {
  return nt::open_relative(native(), name, kEntry);
}

std::expected<Dir, IoError> Dir::do_adopt(File entry, const Name& name) const {
  std::uint32_t raw = 0;
  TSM_TRY_ASSIGN(const auto facts, nt::attributes_of(entry.native(), &raw));
  if (facts.is_link()) return std::unexpected(nt::link_at_name());
  if (!facts.is_folder()) return std::unexpected(IoError::from_errno(ENOTDIR));
  if ((raw & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return Dir(std::move(entry), child(name.text()));
  // A folder that is a reparse point of another kind: its own driver opens it rightly.
  TSM_TRY_ASSIGN(auto folder,
                 nt::reopen(entry.native(), {.access = READ_CONTROL, .share = kFolderShare, .options = nt::kFolder}));
  return Dir(std::move(folder), child(name.text()));
}

std::expected<Dir, IoError> Dir::reopen() const {
  TSM_TRY_ASSIGN(auto folder, nt::reopen(native(), kHeldFolder));
  return Dir(std::move(folder), path_);
}

std::expected<std::filesystem::path, IoError> link_target(const File& link) {
  std::vector<std::byte> data(reparse::kMaxDataBytes);
  DWORD got = 0;
  if (::DeviceIoControl(link.native(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                        static_cast<DWORD>(data.size()), &got, nullptr) == 0) {
    return std::unexpected(win32::last_error());
  }
  TSM_TRY_ASSIGN(const auto target, reparse::link_target(std::span(data.data(), got)));
  return std::filesystem::path(std::wstring(target.path.begin(), target.path.end()));
}

std::expected<void, IoError> Dir::do_make_folder(const Name& name, FileMode mode) const {
  TSM_TRY_ASSIGN(void* const security, acl::new_folder_security(mode));
  TSM_TRY(nt::open_relative(
      native(), name,
      {.access = FILE_LIST_DIRECTORY, .disposition = nt::kCreate, .options = nt::kFolder, .security = security}));
  return {};
}

std::expected<Attributes, IoError> Dir::do_attributes(const Name& name) const {
  auto file = nt::open_relative(native(), name, {});
  if (file) return nt::attributes_of(file->native());
  const unsigned long code = file.error().system_code;
  if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) return std::unexpected(file.error());
  auto found = nt::search_entry(native(), win32::wide(name.text()));
  if (!found) return std::unexpected(file.error());
  return found;
}

std::expected<Attributes, IoError> Dir::own_attributes() const { return fd_.attributes(); }

std::expected<std::filesystem::path, IoError> Dir::final_path() const { return nt::final_path_of(native(), path_); }

std::expected<File, IoError> Dir::do_open_regular(const Name& name) const {
  return nt::open_regular(native(), name, {.access = GENERIC_READ});
}

std::expected<File, IoError> Dir::do_open_or_create(const Name& name, FileMode mode) const {
  TSM_TRY_ASSIGN(void* const security, acl::new_file_security());
  return nt::open_regular(native(), name,
                          {.access = GENERIC_READ | GENERIC_WRITE,
                           .disposition = nt::kOpenIf,
                           .options = nt::kNotFolder,
                           .attributes = created_attributes(mode),
                           .security = security});
}

std::expected<File, IoError> Dir::do_create_new(const Name& name, FileMode mode) const {
  TSM_TRY_ASSIGN(void* const security, acl::new_file_security());
  return nt::open_relative(native(), name,
                           {.access = GENERIC_READ | GENERIC_WRITE,
                            .disposition = nt::kCreate,
                            .options = nt::kNotFolder,
                            .attributes = created_attributes(mode),
                            .security = security});
}

std::expected<File, IoError> Dir::do_open_append(const Name& name, FileMode mode) const {
  TSM_TRY_ASSIGN(void* const security, acl::new_file_security());
  // Without FILE_WRITE_DATA every write goes to the end of the file.
  return nt::open_regular(native(), name,
                          {.access = FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES,
                           .disposition = nt::kOpenIf,
                           .options = nt::kNotFolder,
                           .attributes = created_attributes(mode),
                           .security = security});
}

std::expected<void, IoError> Dir::do_rename(const Name& from, const Dir& target, const Name& to) const {
  TSM_TRY_ASSIGN(auto source, nt::open_relative(native(), from, {.access = DELETE}));
  return nt::rename_replace(source.native(), target.native(), win32::wide(to.text()));
}

std::expected<void, IoError> Dir::do_remove_file(const Name& name) const {
  TSM_TRY_ASSIGN(auto file, nt::open_relative(native(), name, {.access = DELETE | FILE_WRITE_ATTRIBUTES}));
  TSM_TRY_ASSIGN(const auto facts, nt::attributes_of(file.native()));
  if (facts.is_folder()) return std::unexpected(IoError::from_errno(EISDIR));
  return nt::delete_open(file.native());
}

std::expected<void, IoError> Dir::do_remove_folder(const Name& name) const {
  TSM_TRY_ASSIGN(auto folder,
                 nt::open_relative(native(), name, {.access = DELETE | FILE_WRITE_ATTRIBUTES, .options = nt::kFolder}));
  TSM_TRY_ASSIGN(const auto facts, nt::attributes_of(folder.native()));
  // As rmdir(2): a link to a folder is no folder.
  if (facts.is_link()) return std::unexpected(IoError::from_errno(ENOTDIR));
  return nt::delete_open(folder.native());
}

std::expected<std::vector<FolderEntry>, IoError> Dir::list() const { return nt::list(native()); }

// NTFS writes a rename to its journal itself, and a folder handle without write access has no flush of
// its own: nothing to do.
std::expected<void, IoError> Dir::sync() const { return {}; }

}  // namespace launcher::platform
