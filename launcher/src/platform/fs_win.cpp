// Windows side of the file-system services by path, and File over a HANDLE. Files are opened sharing
// read, write and delete with others, as POSIX lets anything happen to an open file: an open file can
// be renamed and deleted (a partial download is moved into place while it is open). What is made here
// takes no access list from its folder (acl_win.hpp): a file is the user's alone, a folder the user's
// that Users may read.
#include "platform/fs.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "common/try.hpp"
#include "platform/acl_win.hpp"
#include "platform/file_handle_win.hpp"
#include "platform/fs_shared.hpp"
#include "platform/path_form_win.hpp"
#include "platform/system_error_win.hpp"

namespace launcher::platform {
namespace {

// The most one ReadFile or WriteFile moves.
constexpr std::size_t kMaxTransfer = 1U << 30;
constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT;
// The mode of a folder that create_folder() makes, as mkdir(2) makes it on POSIX.
constexpr FileMode kFolderMode = 0755;

// The attributes a new file gets for `mode`: read-only without the owner's write bit.
DWORD created_attributes(FileMode mode) { return (mode & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL; }

std::expected<Attributes, IoError> attributes_at(const std::filesystem::path& path, DWORD flags) {
  auto file = nt::open_path(path, 0, nt::kShareAll, OPEN_EXISTING, flags);
  if (file) return nt::attributes_of(file->native());
  const unsigned long code = file.error().system_code;
  if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) return std::unexpected(file.error());
  // A file that cannot be opened even for its attributes (a paging file): a search of its folder.
  auto folder = nt::open_parent(path);
  if (!folder) return std::unexpected(file.error());
  auto found = nt::search_entry(folder->native(), path.filename().native());
  if (!found || ((flags & kNoFollow) == 0 && found->is_link())) return std::unexpected(file.error());
  return found;
}

// The open file at `path`, without following a link there, when it is a regular file; a file it
// creates gets `security`.
std::expected<File, IoError> open_regular_at(const std::filesystem::path& path, DWORD access, DWORD disposition,
                                             DWORD attributes, PSECURITY_DESCRIPTOR security = nullptr) {
  TSM_TRY_ASSIGN(auto file, nt::open_path(path, access, nt::kShareAll, disposition, attributes | kNoFollow, security));
  return nt::keep_regular(std::move(file), {.access = access, .options = nt::kNotFolder});
}

}  // namespace

// Windows has no numeric owners; every file reads as this user's (see Attributes).
UserId current_user() { return 0; }

std::expected<Attributes, IoError> read_attributes(const std::filesystem::path& path) {
  return attributes_at(path, kNoFollow);
}

std::expected<Attributes, IoError> read_target_attributes(const std::filesystem::path& path) {
  return attributes_at(path, 0);
}

std::expected<std::filesystem::path, IoError> final_path(const std::filesystem::path& path) {
  TSM_TRY_ASSIGN(auto file, nt::open_path(path, 0, nt::kShareAll, OPEN_EXISTING, 0));
  return nt::final_path_of(file.native(), path);
}

std::expected<void, IoError> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  TSM_TRY_ASSIGN(const auto source_name, winpath::checked_long_form(from));
  TSM_TRY_ASSIGN(const auto target_name, winpath::checked_long_form(to));
  if (::MoveFileExW(source_name.c_str(), target_name.c_str(), kFlags) != 0) return {};
  const IoError refused = win32::last_error();
  if (refused.system_code != ERROR_ACCESS_DENIED) return std::unexpected(refused);
  // A read-only target, or one that others hold open with delete sharing: through the handles.
  auto source = nt::open_path(from, DELETE, nt::kShareAll, OPEN_EXISTING, kNoFollow);
  auto folder = nt::open_parent(to);
  if (!source || !folder) return std::unexpected(refused);
  if (!nt::rename_replace(source->native(), folder->native(), to.filename().native())) return std::unexpected(refused);
  return {};
}

std::expected<void, IoError> hard_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  TSM_TRY_ASSIGN(auto source, nt::open_path(from, 0, nt::kShareAll, OPEN_EXISTING, kNoFollow));
  TSM_TRY_ASSIGN(auto folder, nt::open_parent(to));
  return nt::link(source.native(), folder.native(), to.filename().native());
}

std::expected<void, IoError> remove_file(const std::filesystem::path& path) {
  TSM_TRY_ASSIGN(const auto name, winpath::checked_long_form(path));
  if (::DeleteFileW(name.c_str()) != 0) return {};
  const IoError refused = win32::last_error();
  if (refused.system_code != ERROR_ACCESS_DENIED) return std::unexpected(refused);
  // A folder is refused as POSIX refuses it; a read-only file or a link to a folder goes through a
  // handle.
  if (const auto facts = read_attributes(path); facts && facts->is_folder()) {
    return std::unexpected(IoError::from_errno(EISDIR));
  }
  auto file = nt::open_path(path, DELETE | FILE_WRITE_ATTRIBUTES, nt::kShareAll, OPEN_EXISTING, kNoFollow);
  if (!file) return std::unexpected(refused);
  const auto facts = nt::attributes_of(file->native());
  if (!facts || facts->is_folder() || !nt::delete_open(file->native())) return std::unexpected(refused);
  return {};
}

std::expected<void, IoError> create_folder(const std::filesystem::path& path) {
  TSM_TRY_ASSIGN(const auto name, winpath::checked_long_form(path));
  TSM_TRY_ASSIGN(void* const security, acl::new_folder_security(kFolderMode));
  SECURITY_ATTRIBUTES attributes{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = security, .bInheritHandle = FALSE};
  if (::CreateDirectoryW(name.c_str(), &attributes) == 0) return std::unexpected(win32::last_error());
  return {};
}

std::expected<void, IoError> sync_folder(const std::filesystem::path& path) {
  TSM_TRY_ASSIGN(auto folder, Dir::open(path));
  return folder.sync();
}

std::expected<void, IoError> set_file_mode(const std::filesystem::path& path, FileMode mode) {
  TSM_TRY_ASSIGN(auto file, nt::open_path(path, FILE_WRITE_ATTRIBUTES, nt::kShareAll, OPEN_EXISTING, kNoFollow));
  TSM_TRY_ASSIGN(const auto facts, nt::attributes_of(file.native()));
  if (facts.is_link()) return std::unexpected(nt::link_at_name());
  if (!facts.is_regular()) return std::unexpected(fs_shared::not_regular());
  return file.set_mode(mode);
}

std::expected<std::vector<FolderEntry>, IoError> list_folder(const std::filesystem::path& path) {
  TSM_TRY_ASSIGN(auto folder, Dir::open(path));
  return folder.list();
}

std::string display(const std::filesystem::path& path) { return win32::utf8(path.native()); }

std::string path_text(const std::filesystem::path& path) { return win32::utf8(path.native()); }

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(win32::wide(text)); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ != kNone) ::CloseHandle(fd_);
    fd_ = other.release();
  }
  return *this;
}

File::~File() {
  if (fd_ != kNone) ::CloseHandle(fd_);
}

std::expected<File, IoError> File::open_regular(const std::filesystem::path& path) {
  return open_regular_at(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

std::expected<File, IoError> File::open_read(const std::filesystem::path& path) {
  TSM_TRY_ASSIGN(const auto name, winpath::checked_long_form(path));
  const HANDLE handle =
      ::CreateFileW(name.c_str(), GENERIC_READ, nt::kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
  return File(handle);
}

std::expected<File, IoError> File::create_new(const std::filesystem::path& path, FileMode mode) {
  TSM_TRY_ASSIGN(void* const security, acl::new_file_security());
  return nt::open_path(path, GENERIC_WRITE, nt::kShareAll, CREATE_NEW, created_attributes(mode) | kNoFollow, security);
}

std::expected<File, IoError> File::open_or_create(const std::filesystem::path& path, FileMode mode) {
  TSM_TRY_ASSIGN(void* const security, acl::new_file_security());
  return open_regular_at(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, created_attributes(mode), security);
}

int File::release_descriptor() {
  const HANDLE handle = release();
  if (handle == kNone) return -1;
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_NOINHERIT);
  if (descriptor < 0) ::CloseHandle(handle);
  return descriptor;
}

std::expected<void, IoError> File::close() {
  const HANDLE handle = release();
  if (handle == kNone) return {};
  if (::CloseHandle(handle) == 0) return std::unexpected(win32::last_error());
  return {};
}

std::expected<void, IoError> File::write_all(std::span<const std::byte> data) {
  while (!data.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min(data.size(), kMaxTransfer));
    if (::WriteFile(fd_, data.data(), chunk, &written, nullptr) == 0) return std::unexpected(win32::last_error());
    data = data.subspan(written);
  }
  return {};
}

std::expected<std::size_t, IoError> File::read_some(std::span<std::byte> buffer) {
  DWORD got = 0;
  const auto chunk = static_cast<DWORD>(std::min(buffer.size(), kMaxTransfer));
  if (::ReadFile(fd_, buffer.data(), chunk, &got, nullptr) != 0) return got;
  const DWORD code = ::GetLastError();
  // The end of a pipe or of a file read past its end.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
  return std::unexpected(win32::error(code));
}

std::expected<void, IoError> File::sync() {
  if (::FlushFileBuffers(fd_) == 0) return std::unexpected(win32::last_error());
  return {};
}

// Windows' lazy writer starts writing soon by itself; FlushFileBuffers in sync() does the rest.
void File::start_writeback(std::uint64_t, std::uint64_t) {}

std::expected<Attributes, IoError> File::attributes() const { return nt::attributes_of(fd_); }

std::expected<void, IoError> File::set_mode(FileMode mode) const {
  TSM_TRY_ASSIGN(const auto facts, nt::attributes_of(fd_));
  // A folder's read-only attribute means something else (a customised folder): left alone.
  if (facts.is_folder()) return {};
  return nt::set_read_only(fd_, (mode & 0200) == 0);
}

std::expected<bool, IoError> make_private(const File& file) { return acl::make_file_private(file.native()); }

std::expected<File, IoError> File::duplicate() const {
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (::DuplicateHandle(self, fd_, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    return std::unexpected(win32::last_error());
  }
  return File(copy);
}

std::expected<void, IoError> File::truncate(std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
    return std::unexpected(IoError::from_errno(EFBIG));
  }
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (::SetFileInformationByHandle(fd_, FileEndOfFileInfo, &end, sizeof end) == 0) {
    return std::unexpected(win32::last_error());
  }
  return {};
}

std::expected<void, IoError> File::seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
    return std::unexpected(IoError::from_errno(EINVAL));
  }
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (::SetFilePointerEx(fd_, to, nullptr, FILE_BEGIN) == 0) return std::unexpected(win32::last_error());
  return {};
}

}  // namespace launcher::platform
