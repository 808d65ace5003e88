#pragma once
// The Windows file calls that the Windows sides of the file-system services and of the update lock
// share: names opened relative to an open folder (NtCreateFile with a root folder), what an open handle
// is, and rename, link, delete and listing through handles. Only *_win.cpp files and Windows tests
// include this header. Any thread may call these functions; errors are as win32::error() and
// win32::nt_error() give them.

#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace launcher::platform::nt {

// The bit of a reparse tag that marks a name surrogate: symbolic links and junctions.
inline constexpr std::uint32_t kNameSurrogate = 0x20000000;
inline constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// NtCreateFile's dispositions and options that OpenSpec takes, which <windows.h> lacks (winternl.h has
// them as FILE_OPEN, ...).
inline constexpr ULONG kOpen = 1;          // FILE_OPEN: an existing file only
inline constexpr ULONG kCreate = 2;        // FILE_CREATE: a new file only
inline constexpr ULONG kOpenIf = 3;        // FILE_OPEN_IF: the existing file, else a new one
inline constexpr ULONG kFolder = 0x1;      // FILE_DIRECTORY_FILE: a folder only
inline constexpr ULONG kNotFolder = 0x40;  // FILE_NON_DIRECTORY_FILE: anything but a folder

// What a file is by its attributes and, for a reparse point, its reparse tag: a link when it is a
// reparse point (FILE_ATTRIBUTE_REPARSE_POINT) whose tag has the name-surrogate bit; else a folder when
// FILE_ATTRIBUTE_DIRECTORY is set; else a regular file. Other reparse points (compressed, deduplicated
// or cloud files) are plain files and folders. Pure.
[[nodiscard]] FileKind kind_of(std::uint32_t attributes, std::uint32_t reparse_tag);

// A Windows file time (100 ns units since 1601-01-01) as Unix seconds (negative before 1970) and
// nanoseconds. Pure.
struct UnixTime {
  std::int64_t sec = 0;
  std::uint32_t nsec = 0;
  friend bool operator==(const UnixTime&, const UnixTime&) = default;
};
[[nodiscard]] UnixTime unix_time(std::uint64_t file_time);

// The attributes of a directory entry or a handle: kind_of(), the size (0 for a folder), the
// last-write time, the mode Windows stands for (a folder 0755, a read-only file 0444, else 0644), one
// link, and the current user as owner and group. Pure.
[[nodiscard]] Attributes from_facts(std::uint32_t attributes, std::uint32_t reparse_tag, std::uint64_t size,
                                    std::uint64_t write_time);

// How one name is opened relative to a folder.
struct OpenSpec {
  ACCESS_MASK access = 0;  // SYNCHRONIZE and FILE_READ_ATTRIBUTES are always added
  ULONG share = kShareAll;
  ULONG disposition = kOpen;                 // or kCreate, kOpenIf
  ULONG options = 0;                         // kFolder, kNotFolder
  ULONG attributes = FILE_ATTRIBUTE_NORMAL;  // of a file the open creates
  // The security descriptor of a file the open creates; none: the one its folder passes on.
  PSECURITY_DESCRIPTOR security = nullptr;
};

// ELOOP with the text POSIX gives it ("Too many levels of symbolic links"): a link where none may be
// followed.
[[nodiscard]] IoError link_at_name();

// CreateFileW of winpath::checked_long_form(path) (a path beyond the system's limits fails with
// winpath::path_too_long()) with FILE_FLAG_BACKUP_SEMANTICS (so that folders open) and `flags`; the
// handle is not inherited. A file it creates gets `security`, or without one the access list that its
// folder passes on.
[[nodiscard]] std::expected<File, IoError> open_path(const std::filesystem::path& path, DWORD access, DWORD share,
                                                     DWORD disposition, DWORD flags,
                                                     PSECURITY_DESCRIPTOR security = nullptr);
// The folder that holds `path` (its parent, or the current folder), opened to be the root of a name
// (FILE_TRAVERSE and FILE_LIST_DIRECTORY, sharing all), following links.
[[nodiscard]] std::expected<File, IoError> open_parent(const std::filesystem::path& path);

// `file`, opened without following a link at its name, when it is a regular file: a link is
// link_at_name(), anything else not_regular(). A plain file that is a reparse point of another kind is
// opened again with `again` and reparse processing (see reopen()), and that handle is given.
[[nodiscard]] std::expected<File, IoError> keep_regular(File file, const OpenSpec& again);

// Opens `name` relative to the open folder `folder`, letter case ignored as Windows does, with
// FILE_OPEN_REPARSE_POINT: a reparse point at the name is opened itself, never followed. The handle does synchronous
// I/O and is not inherited. A name longer than the system's longest (winpath::kMaxNameChars) fails with
// winpath::path_too_long().
[[nodiscard]] std::expected<File, IoError> open_relative(HANDLE folder, const Name& name, const OpenSpec& spec);
// open_relative() of `name` with `spec`, the file kept as keep_regular() keeps it (opened again, where
// it must be, with `spec` and FILE_NON_DIRECTORY_FILE).
[[nodiscard]] std::expected<File, IoError> open_regular(HANDLE folder, const Name& name, OpenSpec spec);
// Opens the file of `handle` once more with `spec` (by the handle: no name is looked up), with its
// reparse point processed: the way to read a plain file or folder that is a reparse point of another
// kind than a link (a compressed, deduplicated or cloud file), which only its driver reads rightly.
[[nodiscard]] std::expected<File, IoError> reopen(HANDLE handle, const OpenSpec& spec);

// The attributes of the open `handle` (from_facts() with the hard-link count, the volume serial number
// as device and the file index as inode); anything but a disk file is FileKind::Other. `raw`, when
// given, receives the file's Windows attributes.
[[nodiscard]] std::expected<Attributes, IoError> attributes_of(HANDLE handle, std::uint32_t* raw = nullptr);
// The attributes of `name` in the open folder `folder` as a directory search reports them, for a file
// that cannot be opened even to read its attributes (a sharing violation or access denied).
[[nodiscard]] std::expected<Attributes, IoError> search_entry(HANDLE folder, std::wstring_view name);
// The entries of the open folder, without "." and "..", each with its kind from the listing.
[[nodiscard]] std::expected<std::vector<FolderEntry>, IoError> list(HANDLE folder);
// Whether the two open handles are of the same file: the same volume serial number and file ID
// (FileIdInfo, else the serial number and file index of GetFileInformationByHandle). No name is
// compared, so it holds for paths of any length. False when either cannot be read.
[[nodiscard]] bool same_file(HANDLE a, HANDLE b);
// The full final path of the open handle, links resolved, in winpath::plain_form(). First
// GetFinalPathNameByHandleW, with a buffer of the size it asks for; where that fails (Wine's stops at
// MAX_PATH), the handle's name on its volume (FileNameInfo) below the root of a volume that holds the
// file: the volume of `opened_by` (the path by which the handle was opened), then each drive letter's;
// a candidate counts only when it opens to the very file of the handle (same_file()). When neither
// way names it, the error of GetFinalPathNameByHandleW.
[[nodiscard]] std::expected<std::filesystem::path, IoError> final_path_of(HANDLE handle,
                                                                          const std::filesystem::path& opened_by);

// Sets or clears FILE_ATTRIBUTE_READONLY of the open file (FILE_WRITE_ATTRIBUTES access); nothing is
// written when it already is so.
[[nodiscard]] std::expected<void, IoError> set_read_only(HANDLE file, bool read_only);
// Moves the file of `source` (opened with DELETE access) to `name` in the open folder `folder`,
// replacing a file there as POSIX rename does. When Windows refuses with access denied: a read-only
// target has the attribute cleared and the rename is tried again (the attribute is put back when that
// fails too), then the rename is tried with POSIX semantics (FileRenameInformationEx), which replaces a
// file that others hold open with delete sharing; when all fail, the first refusal is the result.
[[nodiscard]] std::expected<void, IoError> rename_replace(HANDLE source, HANDLE folder, std::wstring_view name);
// Gives the file of `source` (a link itself when it was opened as one) the second name `name` in the
// open folder `folder`; an existing entry fails with EEXIST.
[[nodiscard]] std::expected<void, IoError> link(HANDLE source, HANDLE folder, std::wstring_view name);
// Deletes the file or empty folder of `file` (opened with DELETE and FILE_WRITE_ATTRIBUTES access):
// with POSIX semantics, ignoring the read-only attribute, where the system offers that (the name goes
// at once even while others hold the file open), else marked for deletion on close, a read-only file
// having the attribute cleared first (and put back when the delete still fails).
[[nodiscard]] std::expected<void, IoError> delete_open(HANDLE file);

}  // namespace launcher::platform::nt
