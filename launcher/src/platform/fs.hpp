#pragma once
// The file-system services of the update engine: POSIX descriptors (fs_posix.cpp) or Windows handles
// (fs_win.cpp, fs_dir_win.cpp) behind one interface. Every descriptor or handle opened here is
// close-on-exec (not inherited), so a started game or relaunched launcher never holds one. Nothing here
// follows a link unless its comment says so; on Windows a link is a reparse point whose tag is a name
// surrogate (symbolic links and junctions), and other reparse points are plain files and folders.
//
// On Windows, where the comments below name POSIX calls: files are opened sharing read, write and
// delete (an open file can be renamed and deleted, as on POSIX); a Dir holds its folder without delete
// sharing, so that the folder cannot be renamed or removed while it is held (by this process neither:
// let go of a Dir before removing its folder); a replacing rename and a delete also replace and delete
// read-only files; modes map to the read-only attribute only, but for the access list of what is made
// here, which takes nothing from the folder that holds it: a new file is the user's alone whatever its
// mode (acl::private_file_descriptor()), a new folder the user's, the system's and the Administrators',
// with Users let in to read and pass through when its mode lets others read (acl::folder_descriptor()).
// Paths beyond MAX_PATH are given the "\\?\" prefix, and a path given with it is taken as it is;
// names opened through a Dir have no length limit but the system's per component. A path too long even
// so (a name of more than 255 UTF-16 units, or more than 32,767 in all) fails with ENAMETOOLONG and the
// text "path too long".

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.hpp"

namespace launcher::platform {

#ifdef _WIN32
// Windows keeps no permission bits or numeric owners: a file reads as 0644 (0444 when read-only), a
// folder as 0755, and both as owned by the user running the launcher.
using FileMode = std::uint32_t;
using UserId = std::uint32_t;
using GroupId = std::uint32_t;
using NativeFile = void*;  // HANDLE
#else
using FileMode = mode_t;
using UserId = uid_t;
using GroupId = gid_t;
using NativeFile = int;
#endif

// The permission bits of `mode` (type bits dropped) as at least four octal digits, as chmod takes
// them: "0644", "4755".
[[nodiscard]] std::string mode_text(FileMode mode);

// Whether a file's mode carries execute bits that the system honours: POSIX's do; Windows keeps none
// (a file reads as 0644, or 0444 when read-only, whatever it is).
#ifdef _WIN32
inline constexpr bool kHasExecuteBits = false;
#else
inline constexpr bool kHasExecuteBits = true;
#endif

// What a path is, read without following a link. Only `Regular` counts as a file; a FIFO, socket or
// device is `Other` and must never be opened for reading by a scan.
enum class FileKind : std::uint8_t { Regular, Folder, Link, Other };

struct Attributes {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  // Last modification time: seconds since 1970-01-01T00:00:00Z (negative before) and nanoseconds.
  std::int64_t mtime_sec = 0;
  std::uint32_t mtime_nsec = 0;
  FileMode mode = 0;        // permission bits with the set-id and sticky bits (07777)
  std::uint64_t links = 0;  // number of hard links
  UserId owner = 0;
  GroupId group = 0;
  // The file's identity: two attributes with equal device and inode describe the same file.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  [[nodiscard]] bool is_link() const { return kind == FileKind::Link; }
  [[nodiscard]] bool is_folder() const { return kind == FileKind::Folder; }
  [[nodiscard]] bool is_regular() const { return kind == FileKind::Regular; }
  [[nodiscard]] bool same_file(const Attributes& other) const { return device == other.device && inode == other.inode; }
};

// The effective user id of this process.
[[nodiscard]] UserId current_user();

// The path's own attributes (lstat). Not found is ENOENT or ENOTDIR, see is_not_found(). On Windows a
// file that cannot be opened even for its attributes is found by a search of its folder.
[[nodiscard]] std::expected<Attributes, IoError> read_attributes(const std::filesystem::path& path);
// The attributes of what the path leads to, following links (stat).
[[nodiscard]] std::expected<Attributes, IoError> read_target_attributes(const std::filesystem::path& path);

// `path` made full against the current folder (std::filesystem::absolute()), without looking at the
// disk. On Windows a path in the extended-length form ("\\?\", "\\??\"), which std::filesystem takes
// for a relative one, is already full and comes back as it is.
[[nodiscard]] std::expected<std::filesystem::path, IoError> absolute_path(const std::filesystem::path& path);
// The full final path of an existing file or folder with every link resolved: the kernel's name of an
// O_PATH descriptor (/proc/self/fd), or realpath() where /proc is not available; on Windows the final
// path of its handle at any length (GetFinalPathNameByHandleW, else its name on its volume), without
// the "\\?\" of a drive path ("\\?\UNC\" becomes "\\"). The launcher's path calls add the prefix back
// where a path needs it.
[[nodiscard]] std::expected<std::filesystem::path, IoError> final_path(const std::filesystem::path& path);

// rename(2): replaces an existing file at `to` in one step (Windows: MoveFileExW, then through handles
// for a read-only target or one held open with delete sharing).
[[nodiscard]] std::expected<void, IoError> rename_replace(const std::filesystem::path& from,
                                                          const std::filesystem::path& to);
// link(2): gives the file at `from` (a link itself, never what it points to) the second name `to`; an
// existing entry at `to` fails with EEXIST.
[[nodiscard]] std::expected<void, IoError> hard_link(const std::filesystem::path& from,
                                                     const std::filesystem::path& to);
// unlink(2): deletes a file or a link (never what a link points to). A folder fails with EISDIR.
[[nodiscard]] std::expected<void, IoError> remove_file(const std::filesystem::path& path);
// mkdir(2) of one level with mode 0755; an existing entry fails with EEXIST.
[[nodiscard]] std::expected<void, IoError> create_folder(const std::filesystem::path& path);
// Creates the folder and every missing folder above it, each with mode 0755 (less the umask); an
// existing folder is success.
[[nodiscard]] std::expected<void, IoError> create_folders(const std::filesystem::path& path);
// fsync(2) of a folder, so that a rename inside it is on disk (Windows: the folder is only opened; see
// Dir::sync()).
[[nodiscard]] std::expected<void, IoError> sync_folder(const std::filesystem::path& path);
// Sets the permission bits of a regular file without following a link: the file is opened with
// O_NOFOLLOW | O_NONBLOCK and changed with fchmod(); a link fails with ELOOP, a non-regular file with
// EINVAL. On Windows only the owner's write bit counts: without it the file is made read-only.
[[nodiscard]] std::expected<void, IoError> set_file_mode(const std::filesystem::path& path, FileMode mode);

struct FolderEntry {
  std::string name;  // the entry's file name (bytes as stored)
  FileKind kind = FileKind::Other;
};
// The entries of a folder, without "." and "..", in the order the system lists them. The kind of each
// entry is read without following links; an entry whose kind cannot be read is left out.
[[nodiscard]] std::expected<std::vector<FolderEntry>, IoError> list_folder(const std::filesystem::path& path);

// A path's text for messages: its bytes as UTF-8, with every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string display(const std::filesystem::path& path);
// A path's exact text, as the names of Dir take it: its bytes on POSIX; on Windows its UTF-16 as UTF-8
// (an unpaired surrogate becomes U+FFFD). path_from_text() is the inverse: the path of such a text (on
// Windows, UTF-8 decoded; never the ANSI code page).
[[nodiscard]] std::string path_text(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path path_from_text(std::string_view text);

class File;
// The target of the open link `link` (Dir::open_entry() of a link) as the link holds it: readlinkat(2)
// of the descriptor itself. On Windows the substitute name of a symbolic link or a junction read with
// FSCTL_GET_REPARSE_POINT, a full name in its DOS form (reparse.hpp); a relative name as the link holds
// it. A reparse point of another kind fails with ENOTSUP, malformed reparse data with EINVAL.
[[nodiscard]] std::expected<std::filesystem::path, IoError> link_target(const File& link);

// An open file descriptor (a handle on Windows), owned: closed when the value goes away. Move-only.
class File {
 public:
#ifdef _WIN32
  static constexpr NativeFile kNone = nullptr;
#else
  static constexpr NativeFile kNone = -1;
#endif

  File() = default;
  explicit File(NativeFile native) : fd_(native) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens a regular file for reading: O_RDONLY | O_NOFOLLOW | O_NONBLOCK (so that a FIFO planted at
  // the path never blocks), then checks the descriptor. A link fails with ELOOP; anything but a
  // regular file fails with EINVAL and the text "not a regular file".
  [[nodiscard]] static std::expected<File, IoError> open_regular(const std::filesystem::path& path);
  // Opens the running program's own executable or any other file for reading, following links
  // (O_RDONLY only).
  [[nodiscard]] static std::expected<File, IoError> open_read(const std::filesystem::path& path);
  // Creates a new file for writing with O_CREAT | O_EXCL | O_NOFOLLOW: never reuses or follows an
  // existing entry. `mode` is filtered by the umask.
  [[nodiscard]] static std::expected<File, IoError> create_new(const std::filesystem::path& path, FileMode mode = 0644);
  // Opens a file for reading and writing, creating it when missing, with O_NOFOLLOW (a partial download:
  // a planted link fails with ELOOP); the content is kept. Anything but a regular file fails with
  // EINVAL and the text "not a regular file".
  [[nodiscard]] static std::expected<File, IoError> open_or_create(const std::filesystem::path& path,
                                                                   FileMode mode = 0644);

  [[nodiscard]] bool is_open() const { return fd_ != kNone; }
  [[nodiscard]] NativeFile native() const { return fd_; }
  // Gives up ownership; the caller closes the descriptor or handle.
  [[nodiscard]] NativeFile release() {
    const NativeFile native = fd_;
    fd_ = kNone;
    return native;
  }
  // Gives up ownership as a C runtime descriptor that reads the same open file (POSIX: the descriptor
  // itself; Windows: a binary-mode descriptor over the handle); the caller closes it. -1 when the
  // runtime could not take it (the file is then closed).
  [[nodiscard]] int release_descriptor();
  // Closes now and reports the error of close(2).
  [[nodiscard]] std::expected<void, IoError> close();

  // Writes all of `data` at the current position (EINTR and short writes are retried).
  [[nodiscard]] std::expected<void, IoError> write_all(std::span<const std::byte> data);
  [[nodiscard]] std::expected<void, IoError> write_all(std::string_view data);
  // Reads up to `buffer.size()` bytes; 0 means the end of the file.
  [[nodiscard]] std::expected<std::size_t, IoError> read_some(std::span<std::byte> buffer);
  // Reads from the current position to the end of the file.
  [[nodiscard]] std::expected<std::string, IoError> read_to_end();
  // Writes what `source` holds from its position to its end at this file's position, in blocks of
  // 256 KiB; the first failing read or write ends it (what was written so far stays).
  [[nodiscard]] std::expected<void, IoError> copy_from(File& source);
  [[nodiscard]] std::expected<void, IoError> sync();
  // Asks the system to start writing the given range to disk now, without waiting, so that a later
  // sync() has little left to do. Only a hint: it changes no data and its failures are ignored
  // (Windows, whose lazy writer starts by itself, does nothing here).
  void start_writeback(std::uint64_t offset, std::uint64_t length);
  [[nodiscard]] std::expected<Attributes, IoError> attributes() const;
  // fchmod(2) of the open file. Windows: the read-only attribute of a file as set_file_mode() sets it
  // (FILE_WRITE_ATTRIBUTES access, unless it already is so); a folder is left as it is.
  [[nodiscard]] std::expected<void, IoError> set_mode(FileMode mode) const;
  // A second descriptor of the same open file (dup(2), close-on-exec): it shares the position.
  [[nodiscard]] std::expected<File, IoError> duplicate() const;
  [[nodiscard]] std::expected<void, IoError> truncate(std::uint64_t size);
  // Moves the position to `offset` from the start.
  [[nodiscard]] std::expected<void, IoError> seek(std::uint64_t offset);

 private:
  NativeFile fd_ = kNone;
};

// The mode of a file that is the user's alone: every file the launcher keeps for itself (its settings
// file, its state files, the update lock and the log) is made with it. On Windows a new file is the
// user's alone whatever its mode (see above).
inline constexpr FileMode kPrivateMode = 0600;
// The permission bits of a file's group and of others, none of which a private file has.
inline constexpr FileMode kGroupAndOthersBits = 0077;

// Makes the open file `file` one that nobody but its owner can open, in place and keeping its content,
// when others may open it now; nothing otherwise. POSIX: when its group or others have any permission
// bit, its mode becomes its owner's bits alone (fchmod(2) of the descriptor: 0644 and 0666 become 0600,
// 0444 becomes 0400). Windows: when its access list lets anybody in but the user, the system and the
// Administrators, it gets the access list of a new file (acl::make_file_private()). The caller makes
// sure that the file is the user's own: another owner's is left to the system to refuse. True when it
// changed the file, false when the file was private already. Any thread.
[[nodiscard]] std::expected<bool, IoError> make_private(const File& file);

// One component of a path, checked: what a Dir's system side and the system's by-name opens take, so
// that no name reaches the system without passing the rule. Only of() makes one. The rule: not empty,
// not "." or "..", without a NUL and without a path separator ("/"; on Windows also "\" and the ":"
// of a drive or a data stream). A Name holds its own copy of the text. Any thread may use one.
class Name {
 public:
  // `text` as a Name; a text that is not one component fails with EINVAL.
  [[nodiscard]] static std::expected<Name, IoError> of(std::string_view text);

  [[nodiscard]] std::string_view text() const { return text_; }
  // The text, NUL-terminated, for the system's calls.
  [[nodiscard]] const char* c_str() const { return text_.c_str(); }

 private:
  explicit Name(std::string_view text) : text_(text) {}

  std::string text_;
};

// An open folder, owned, with the path it was reached by (for messages only: every operation works on
// the descriptor and a name of one component, never on the path). Move-only.
//
// Names handed to a Dir must be one component (Name::of()'s rule): other names fail with EINVAL, so
// nothing ever leaves the folder by name. No operation follows a link at that name. On Windows names
// are matched without regard to letter case, as Windows does.
class Dir {
 public:
  Dir() = default;
  Dir(Dir&&) noexcept = default;
  Dir& operator=(Dir&&) noexcept = default;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() = default;

  // Opens the folder at `path`, following links on the way (for a folder the caller trusts, such as
  // the install folder). Anything but a folder fails with ENOTDIR.
  [[nodiscard]] static std::expected<Dir, IoError> open(const std::filesystem::path& path);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] NativeFile native() const { return fd_.native(); }
  // The path of `name` in this folder (for messages), the name taken as path_text() gives it.
  [[nodiscard]] std::filesystem::path child(std::string_view name) const { return path_ / path_from_text(name); }

  // Opens the folder `name` with O_NOFOLLOW | O_DIRECTORY: a link fails with ELOOP, anything but a
  // folder with ENOTDIR.
  [[nodiscard]] std::expected<Dir, IoError> open_folder(std::string_view name) const;

  // Opens the entry `name` as it is, whatever it is, without following a link: O_PATH | O_NOFOLLOW,
  // which needs no permission on the entry itself (Windows: READ_CONTROL, to read its owner, with its
  // reparse point not processed and shared as a Dir shares its folder). Its attributes() tell a
  // folder, a link or anything else. Such a File serves to read its attributes (on Windows also its owner, acl.hpp),
  // to be adopted as a folder (adopt()) and to read a link's target (link_target()).
  [[nodiscard]] std::expected<File, IoError> open_entry(std::string_view name) const;
  // The folder `entry` (open_entry() of `name` in this folder) as a Dir that serves to go on by name:
  // open_entry(), attributes(), make_folder(), own_attributes() and final_path() (on POSIX the other
  // calls may fail with EBADF: reopen() gives a Dir for every use). Its path is child(name). A link
  // fails with ELOOP, anything else but a folder with ENOTDIR.
  [[nodiscard]] std::expected<Dir, IoError> adopt(File entry, std::string_view name) const;
  // This folder opened once more through its descriptor (openat(2) of "."; Windows: by the handle), so
  // that no name is looked up, for every use of a Dir; its path is this one's.
  [[nodiscard]] std::expected<Dir, IoError> reopen() const;
  // mkdirat(2) of `name` with `mode` (less the umask); an existing entry fails with EEXIST.
  [[nodiscard]] std::expected<void, IoError> make_folder(std::string_view name, FileMode mode) const;
  // The attributes of `name` itself (fstatat with AT_SYMLINK_NOFOLLOW).
  [[nodiscard]] std::expected<Attributes, IoError> attributes(std::string_view name) const;
  // The attributes of the folder itself.
  [[nodiscard]] std::expected<Attributes, IoError> own_attributes() const;
  // fchmod(2) of the folder itself.
  [[nodiscard]] std::expected<void, IoError> set_mode(FileMode mode) const { return fd_.set_mode(mode); }
  // The folder's full final path as the kernel names its descriptor (see final_path()).
  [[nodiscard]] std::expected<std::filesystem::path, IoError> final_path() const;

  // Opens a regular file for reading, as File::open_regular does, relative to this folder.
  [[nodiscard]] std::expected<File, IoError> open_regular(std::string_view name) const;
  // Opens a regular file for reading and writing with O_NOFOLLOW | O_NONBLOCK, creating it when
  // missing with `mode`; the content is kept. A link fails with ELOOP, anything but a regular file with
  // EINVAL ("not a regular file").
  [[nodiscard]] std::expected<File, IoError> open_or_create(std::string_view name, FileMode mode = 0644) const;
  // Creates a new file for reading and writing with O_CREAT | O_EXCL | O_NOFOLLOW.
  [[nodiscard]] std::expected<File, IoError> create_new(std::string_view name, FileMode mode = 0644) const;
  // Opens a regular file for appending with O_NOFOLLOW, creating it when missing.
  [[nodiscard]] std::expected<File, IoError> open_append(std::string_view name, FileMode mode = 0644) const;

  // renameat(2) of `from` in this folder to `to` in `target`, replacing a file there.
  [[nodiscard]] std::expected<void, IoError> rename(std::string_view from, const Dir& target,
                                                    std::string_view to) const;
  // unlinkat(2) of a file or link (never what a link points to); a folder fails with EISDIR.
  [[nodiscard]] std::expected<void, IoError> remove_file(std::string_view name) const;
  // unlinkat(2) with AT_REMOVEDIR: an empty folder only; a link fails with ENOTDIR.
  [[nodiscard]] std::expected<void, IoError> remove_folder(std::string_view name) const;
  // The entries as list_folder() gives them.
  [[nodiscard]] std::expected<std::vector<FolderEntry>, IoError> list() const;
  // fsync(2) of the folder, so that a rename inside it is on disk. Windows: nothing to do (NTFS writes a
  // rename to its journal itself).
  [[nodiscard]] std::expected<void, IoError> sync() const;

 private:
  Dir(File fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  // Each system's side of the calls of the same name above (fs_posix.cpp, fs_dir_win.cpp), which
  // check the names (fs.cpp).
  [[nodiscard]] std::expected<Dir, IoError> do_open_folder(const Name& name) const;
  [[nodiscard]] std::expected<File, IoError> do_open_entry(const Name& name) const;
  [[nodiscard]] std::expected<Dir, IoError> do_adopt(File entry, const Name& name) const;
  [[nodiscard]] std::expected<void, IoError> do_make_folder(const Name& name, FileMode mode) const;
  [[nodiscard]] std::expected<Attributes, IoError> do_attributes(const Name& name) const;
  [[nodiscard]] std::expected<File, IoError> do_open_regular(const Name& name) const;
  [[nodiscard]] std::expected<File, IoError> do_open_or_create(const Name& name, FileMode mode) const;
  [[nodiscard]] std::expected<File, IoError> do_create_new(const Name& name, FileMode mode) const;
  [[nodiscard]] std::expected<File, IoError> do_open_append(const Name& name, FileMode mode) const;
  [[nodiscard]] std::expected<void, IoError> do_rename(const Name& from, const Dir& target, const Name& to) const;
  [[nodiscard]] std::expected<void, IoError> do_remove_file(const Name& name) const;
  [[nodiscard]] std::expected<void, IoError> do_remove_folder(const Name& name) const;

  File fd_;
  std::filesystem::path path_;
};

}  // namespace launcher::platform
