/*
 * POSIX side of the platform file layer: path-based helpers, a File that owns one descriptor, and
 * a Dir that holds a folder descriptor and resolves each name relative to it with the *at calls.
 * Every open goes through open_cloexec or openat_cloexec, which add O_CLOEXEC and retry EINTR.
 * Opens meant for regular files pass O_NOFOLLOW and O_NONBLOCK, then keep_if_regular checks the
 * kind with fstat and clears O_NONBLOCK, so a FIFO or device at the name is refused instead of
 * hanging the open. Folder listings pass a descriptor to list_open_folder, which takes ownership
 * of it.
 */
#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <limits>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/try.hpp"
#include "platform/fs_shared.hpp"
#include "text_util/utf8.hpp"

namespace launcher::platform {
namespace {

using fs_shared::not_regular;

// The longest link text read.
constexpr std::size_t kMaxLinkText = 64 * 1024;

// Sockets, FIFOs and devices all become Other.
FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Folder;
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}

// Keeps only the permission, setuid, setgid and sticky bits; the type bits go into kind. For
// example, st_mode 0100644 gives kind Regular and mode 0644. A negative st_size becomes 0.
Attributes from_stat(const struct stat& st) {
  Attributes attributes;
  attributes.kind = kind_of(st.st_mode);
  attributes.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  attributes.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  attributes.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  attributes.mode = st.st_mode & 07777;
  attributes.links = static_cast<std::uint64_t>(st.st_nlink);
  attributes.owner = st.st_uid;
  attributes.group = st.st_gid;
  attributes.device = static_cast<std::uint64_t>(st.st_dev);
  attributes.inode = static_cast<std::uint64_t>(st.st_ino);
  return attributes;
}

// Opens with O_CLOEXEC added, retrying EINTR.
int open_cloexec(const char* path, int flags, mode_t mode = 0) {
  // O_CLOEXEC keeps the descriptor out of any program started by exec, and the loop retries an
  // open cut short by a signal.
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Checks that an opened descriptor is a regular file and clears O_NONBLOCK.
std::expected<File, IoError> keep_if_regular(File file) {
  // O_NONBLOCK was only needed for the open itself; clearing it lets later reads and writes block
  // as usual.
  struct stat st {};
  if (::fstat(file.native(), &st) != 0) return std::unexpected(IoError::last());
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
  const int flags = ::fcntl(file.native(), F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) (void)::fcntl(file.native(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

// Same as open_cloexec, but a relative name is resolved from the folder descriptor `dir`.
int openat_cloexec(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// Lists the folder open at `fd` and closes it.
std::expected<std::vector<FolderEntry>, IoError> list_open_folder(int fd);

// lstat reports a link itself, not what it points to.
std::expected<Attributes, IoError> read_attributes(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::last());
  return from_stat(st);
}

// stat follows links, so this describes the final target.
std::expected<Attributes, IoError> read_target_attributes(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(IoError::last());
  return from_stat(st);
}

std::expected<std::filesystem::path, IoError> final_path(const std::filesystem::path& path) {
  // O_PATH names the object without needing read permission on it.
  const int fd = open_cloexec(path.c_str(), O_PATH);
  if (fd < 0) return std::unexpected(IoError::last());
  // Closes the descriptor on every return path.
  File owner(fd);
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[PATH_MAX + 1];
  // readlink does not add a terminator, so the returned length bounds the text. Only an absolute
  // text is taken; an error or an empty or relative result falls through to realpath.
  const ssize_t length = ::readlink(link.c_str(), buffer, PATH_MAX);
  if (length > 0 && buffer[0] == '/')
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length)));
  // No /proc: resolve by name instead.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(IoError::last());
  return std::filesystem::path(resolved.get());
}

std::expected<void, IoError> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::last());
  return {};
}

std::expected<void, IoError> hard_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  // With flags 0, linkat does not follow a link at `from`: the new name refers to the link itself.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return std::unexpected(IoError::last());
  return {};
}

std::expected<void, IoError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(IoError::last());
  return {};
}

std::expected<void, IoError> create_folder(const std::filesystem::path& path) {
  // The 0755 mode is further reduced by the process umask.
  if (::mkdir(path.c_str(), 0755) != 0) return std::unexpected(IoError::last());
  return {};
}

UserId current_user() { return ::geteuid(); }

std::expected<void, IoError> sync_folder(const std::filesystem::path& path) {
  // fsync on a folder descriptor makes changes to its entries, such as a rename into it, durable.
  const int fd = open_cloexec(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::unexpected(IoError::last());
  File folder(fd);
  return folder.sync();
}

std::expected<void, IoError> set_file_mode(const std::filesystem::path& path, FileMode mode) {
  // O_NOFOLLOW makes a link at `path` fail instead of changing its target. The mode is set on the
  // checked descriptor, so the object whose kind was checked is the one changed.
  const int fd = open_cloexec(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(IoError::last());
  TSM_TRY_ASSIGN(auto file, keep_if_regular(File(fd)));
  if (::fchmod(file.native(), mode) != 0) return std::unexpected(IoError::last());
  return {};
}

std::expected<std::vector<FolderEntry>, IoError> list_folder(const std::filesystem::path& path) {
  const int fd = open_cloexec(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::unexpected(IoError::last());
  return list_open_folder(fd);
}

// On success fdopendir takes over `fd` and closedir closes it; on failure the descriptor is still
// ours and is closed here.
std::expected<std::vector<FolderEntry>, IoError> list_open_folder(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const IoError error = IoError::last();
    ::close(fd);
    return std::unexpected(error);
  }
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> owner(dir);
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on error; only a nonzero errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(IoError::last());
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    // The kind comes from fstatat without following links, so a link is listed as Link. An entry
    // that vanishes between readdir and fstatat is skipped, not reported as an error.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({std::string(name), kind_of(st.st_mode)});
  }
  return entries;
}

// Native paths are raw bytes, so any bytes that are not valid UTF-8 are replaced for display;
// path_text returns the bytes unchanged.
std::string display(const std::filesystem::path& path) { return text_util::lossy(path.native()); }

std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(std::string(text)); }

File& File::operator=(File&& other) noexcept {
  // Without the self check, the descriptor would be closed and then taken back from itself.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<File, IoError> File::open_regular(const std::filesystem::path& path) {
  const int fd = open_cloexec(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(IoError::last());
  return keep_if_regular(File(fd));
}

// Unlike open_regular, this follows links and accepts any kind of file.
std::expected<File, IoError> File::open_read(const std::filesystem::path& path) {
  const int fd = open_cloexec(path.c_str(), O_RDONLY);
  if (fd < 0) return std::unexpected(IoError::last());
  return File(fd);
}

std::expected<File, IoError> File::create_new(const std::filesystem::path& path, FileMode mode) {
  // O_EXCL with O_CREAT fails with EEXIST if the name exists, even as a dangling link.
  const int fd = open_cloexec(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (fd < 0) return std::unexpected(IoError::last());
  return File(fd);
}

std::expected<File, IoError> File::open_or_create(const std::filesystem::path& path, FileMode mode) {
  const int fd = open_cloexec(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) return std::unexpected(IoError::last());
  return keep_if_regular(File(fd));
}

int File::release_descriptor() { return release(); }

std::expected<void, IoError> File::close() {
  // Releasing first means the destructor cannot close the number again. EINTR counts as closed
  // because Linux frees the descriptor anyway, and a retry could close a reused number.
  const int fd = release();
  if (fd < 0) return {};
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::last());
  return {};
}

// Partial writes are resumed. For example, if 10 bytes are passed and write returns 4, the span
// advances to the remaining 6.
std::expected<void, IoError> File::write_all(std::span<const std::byte> data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// Returns 0 at end of file; only EINTR is retried.
std::expected<std::size_t, IoError> File::read_some(std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
}

std::expected<void, IoError> File::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(IoError::last());
  return {};
}

void File::start_writeback(std::uint64_t offset, std::uint64_t length) {
  // The zero-length return matters because sync_file_range treats a length of 0 as "to the end of
  // the file". Values that do not fit off_t are ignored rather than truncated. The call starts
  // writeback without waiting for it and does not make the data durable.
  if (length == 0 || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return;
  }
  ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

std::expected<Attributes, IoError> File::attributes() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(IoError::last());
  return from_stat(st);
}

std::expected<void, IoError> File::set_mode(FileMode mode) const {
  if (::fchmod(fd_, mode) != 0) return std::unexpected(IoError::last());
  return {};
}

// Returns whether anything changed. Mode 0644 becomes 0600 and returns true; 0600 is left alone
// and returns false. The 0700 mask also drops the setuid, setgid and sticky bits.
std::expected<bool, IoError> make_private(const File& file) {
  // The owner's own bits stay as they are: only what the group and others may do is taken away.
  constexpr FileMode kOwnerBits = 0700;
  TSM_TRY_ASSIGN(const auto attributes, file.attributes());
  if ((attributes.mode & kGroupAndOthersBits) == 0) return false;
  TSM_TRY(file.set_mode(attributes.mode & kOwnerBits));
  return true;
}

std::expected<File, IoError> File::duplicate() const {
  // The new descriptor is close-on-exec and shares the file offset and status flags with the
  // original.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(IoError::last());
  return File(fd);
}

std::expected<void, IoError> File::truncate(std::uint64_t size) {
  // A size too large for off_t fails with EFBIG instead of wrapping to a negative value.
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return std::unexpected(IoError::from_errno(EFBIG));
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return std::unexpected(IoError::last());
  return {};
}

std::expected<void, IoError> File::seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return std::unexpected(IoError::from_errno(EINVAL));
  // The offset is absolute from the start of the file.
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(IoError::last());
  return {};
}

// ---- Dir ----

std::expected<Dir, IoError> Dir::open(const std::filesystem::path& path) {
  // Links along `path`, including the last one, are followed; O_DIRECTORY fails with ENOTDIR if
  // the result is not a folder.
  const int fd = open_cloexec(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::unexpected(IoError::last());
  return Dir(File(fd), path);
}

std::expected<Dir, IoError> Dir::do_open_folder(const Name& name) const {
  // O_NOFOLLOW refuses a link as the final name, and O_NONBLOCK keeps a FIFO at the name from
  // blocking the open.
  const int fd = openat_cloexec(fd_.native(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const IoError error = IoError::last();
    // With O_DIRECTORY the kernel reports a link as ENOTDIR; say what it is.
    struct stat st {};
    if (error.errno_value() == ENOTDIR && ::fstatat(fd_.native(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      // ELOOP is the same error do_adopt gives for a link, so callers see one error for a link in
      // either path.
      return std::unexpected(IoError::from_errno(ELOOP));
    }
    return std::unexpected(error);
  }
  return Dir(File(fd), child(name.text()));
}

std::expected<File, IoError> Dir::do_open_entry(const Name& name) const {
  // O_PATH with O_NOFOLLOW opens the entry itself, even if it is a link, without read access;
  // do_adopt and link_target work on such descriptors.
  const int fd = openat_cloexec(fd_.native(), name.c_str(), O_PATH | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(IoError::last());
  return File(fd);
}

std::expected<Dir, IoError> Dir::do_adopt(File entry, const Name& name) const {
  struct stat st {};
  if (::fstat(entry.native(), &st) != 0) return std::unexpected(IoError::last());
  // A descriptor opened on a link reports S_IFLNK here, because fstat describes the link rather
  // than its target.
  if (S_ISLNK(st.st_mode)) return std::unexpected(IoError::from_errno(ELOOP));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(ENOTDIR));
  return Dir(std::move(entry), child(name.text()));
}

std::expected<Dir, IoError> Dir::reopen() const {
  // Opening "." from the held descriptor reaches the same folder even after it has been renamed;
  // path_ is copied unchanged.
  const int fd = openat_cloexec(fd_.native(), ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::unexpected(IoError::last());
  return Dir(File(fd), path_);
}

std::expected<std::filesystem::path, IoError> link_target(const File& link) {
  // A link's text is at most PATH_MAX bytes on Linux; the buffer grows for a system that allows more.
  std::string text(PATH_MAX, '\0');
  for (;;) {
    // An empty name makes readlinkat read the link that the O_PATH descriptor refers to. A result
    // that fills the buffer may be cut short, so the buffer doubles from PATH_MAX (4096 → 8192 →
    // 16384 → 32768 → 65536) and fails once 65536 bytes are still full.
    const ssize_t length = ::readlinkat(link.native(), "", text.data(), text.size());
    if (length < 0) return std::unexpected(IoError::last());
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return std::filesystem::path(text);
    }
    if (text.size() >= kMaxLinkText) return std::unexpected(IoError::from_errno(ENAMETOOLONG));
    text.resize(text.size() * 2);
  }
}

std::expected<void, IoError> Dir::do_make_folder(const Name& name, FileMode mode) const {
  // The mode is reduced by the umask; a name that already exists fails with EEXIST.
  if (::mkdirat(fd_.native(), name.c_str(), mode) != 0) return std::unexpected(IoError::last());
  return {};
}

std::expected<Attributes, IoError> Dir::do_attributes(const Name& name) const {
  struct stat st {};
  if (::fstatat(fd_.native(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(IoError::last());
  }
  return from_stat(st);
}

std::expected<Attributes, IoError> Dir::own_attributes() const { return fd_.attributes(); }

std::expected<std::filesystem::path, IoError> Dir::final_path() const {
  // The /proc link follows the held folder through renames; path_ is the fallback when /proc is
  // unavailable.
  const std::string link = "/proc/self/fd/" + std::to_string(fd_.native());
  char buffer[PATH_MAX + 1];
  const ssize_t length = ::readlink(link.c_str(), buffer, PATH_MAX);
  if (length > 0 && buffer[0] == '/')
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length)));
  return platform::final_path(path_);
}

std::expected<File, IoError> Dir::do_open_regular(const Name& name) const {
  const int fd = openat_cloexec(fd_.native(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(IoError::last());
  return keep_if_regular(File(fd));
}

std::expected<File, IoError> Dir::do_open_or_create(const Name& name, FileMode mode) const {
  // Without O_EXCL an existing file is opened and `mode` applies only to a new one. O_NOFOLLOW
  // makes a link at the name fail instead of creating or opening its target.
  const int fd = openat_cloexec(fd_.native(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) return std::unexpected(IoError::last());
  return keep_if_regular(File(fd));
}

std::expected<File, IoError> Dir::do_create_new(const Name& name, FileMode mode) const {
  // Unlike File::create_new, this opens for reading as well.
  const int fd = openat_cloexec(fd_.native(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (fd < 0) return std::unexpected(IoError::last());
  return File(fd);
}

std::expected<File, IoError> Dir::do_open_append(const Name& name, FileMode mode) const {
  // O_APPEND puts every write at the current end of the file, even with other writers.
  const int fd =
      openat_cloexec(fd_.native(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) return std::unexpected(IoError::last());
  return keep_if_regular(File(fd));
}

std::expected<void, IoError> Dir::do_rename(const Name& from, const Dir& target, const Name& to) const {
  // Any entry already named `to` in `target` is replaced in one step.
  if (::renameat(fd_.native(), from.c_str(), target.native(), to.c_str()) != 0) {
    return std::unexpected(IoError::last());
  }
  return {};
}

std::expected<void, IoError> Dir::do_remove_file(const Name& name) const {
  // Flags 0 refuse a folder; the name itself is removed, never a link's target.
  if (::unlinkat(fd_.native(), name.c_str(), 0) != 0) return std::unexpected(IoError::last());
  return {};
}

std::expected<void, IoError> Dir::do_remove_folder(const Name& name) const {
  // AT_REMOVEDIR removes only an empty folder.
  if (::unlinkat(fd_.native(), name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(IoError::last());
  return {};
}

std::expected<std::vector<FolderEntry>, IoError> Dir::list() const {
  // The listing closes the descriptor it is given, so a fresh one is opened from "."; it also
  // reads from the start and keeps fd_ open.
  const int fd = openat_cloexec(fd_.native(), ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::unexpected(IoError::last());
  return list_open_folder(fd);
}

std::expected<void, IoError> Dir::sync() const {
  // Makes entry changes in this folder, such as creates and renames, durable.
  if (::fsync(fd_.native()) != 0) return std::unexpected(IoError::last());
  return {};
}

}  // namespace launcher::platform
