/*
 * Opens, reads, lists, renames, links and deletes files on Windows through NT native calls on open
 * handles, so that names are opened relative to an already-open folder. create() is the single
 * path to NtCreateFile: open_at() and open_relative() open a name inside a folder handle without
 * following a reparse point, and reopen() opens an existing handle once more with other rights.
 * attributes_of() and search_entry() turn the system's facts into POSIX-like Attributes through
 * from_facts(), kind_of() and unix_time(), while list() pages through a folder with query() and
 * for_each_entry(). Renames and deletes fall back step by step: plain rename, then clearing a
 * read-only attribute, then POSIX semantics; POSIX delete, then the classic delete on close.
 * final_path_of() names an open file, falling back to a search of volume roots that relies on
 * same_file() comparing file identities.
 */
#include "platform/file_handle_win.hpp"

#include <winternl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "common/try.hpp"
#include "platform/fs_shared.hpp"
#include "platform/path_form_win.hpp"
#include "platform/system_error_win.hpp"

// Not declared by the MinGW headers.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                               PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS information, BOOLEAN single_entry,
                                               PUNICODE_STRING mask, BOOLEAN restart);

namespace launcher::platform::nt {
namespace {

// The header's own disposition and option constants are passed straight to NtCreateFile, so they
// must equal the system's values; a build where they differ stops here.
static_assert(kOpen == FILE_OPEN && kCreate == FILE_CREATE && kOpenIf == FILE_OPEN_IF);
static_assert(kFolder == FILE_DIRECTORY_FILE && kNotFolder == FILE_NON_DIRECTORY_FILE);

// The statuses the code tells apart from other failures.
constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022L);
constexpr NTSTATUS kCannotDelete = static_cast<NTSTATUS>(0xC0000121L);
constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);

// Information classes, by their numbers (MinGW names only some).
constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
constexpr auto kFileLinkInformation = static_cast<FILE_INFORMATION_CLASS>(11);
constexpr auto kFileDispositionInformation = static_cast<FILE_INFORMATION_CLASS>(13);
constexpr auto kFileIdFullDirectoryInformation = static_cast<FILE_INFORMATION_CLASS>(38);
// The Ex classes take the flags of NameInformation and DispositionEx below and carry the
// POSIX-semantics rename and delete.
constexpr auto kFileDispositionInformationEx = static_cast<FILE_INFORMATION_CLASS>(64);
constexpr auto kFileRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);

// Flags of the rename classes: the plain rename uses ReplaceIfExists alone, and rename_replace()
// combines all three for its last attempt.
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;
constexpr ULONG kRenameIgnoreReadOnly = 0x40;
// Flags of the disposition Ex class, all three set together by delete_open().
constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionPosixSemantics = 0x2;
constexpr ULONG kDispositionIgnoreReadOnly = 0x10;

// A FILETIME counts 100-nanosecond ticks, so a second is ten million of them and one tick is 100
// nanoseconds.
constexpr std::uint64_t kFileTimeTicksPerSecond = 10'000'000;
constexpr std::uint64_t kNanosecondsPerTick = 100;
// File-time ticks from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000ULL;
// The size of one batch of listing entries; list() asks again until the system reports no more, so
// this bounds a batch, not a folder.
constexpr std::size_t kListBufferBytes = 64 * 1024;

// FILE_ID_FULL_DIR_INFORMATION.
struct DirEntry {
  // Byte offset from this entry to the next in the same buffer, zero on the last one;
  // for_each_entry() walks by it.
  ULONG next;
  ULONG index;
  LARGE_INTEGER creation_time;
  LARGE_INTEGER access_time;
  LARGE_INTEGER write_time;
  LARGE_INTEGER change_time;
  LARGE_INTEGER size;
  LARGE_INTEGER allocation;
  ULONG attributes;
  // The name's length in bytes, not characters; file_name() divides by the character size.
  ULONG name_bytes;
  ULONG ea_size;  // the reparse tag of a reparse point
  LARGE_INTEGER id;
  // Declared with one character: the name runs on past the structure inside the query buffer, for
  // name_bytes bytes.
  WCHAR name[1];

  [[nodiscard]] std::wstring_view file_name() const { return {name, name_bytes / sizeof(WCHAR)}; }
  // The ea_size field holds a reparse tag only when the reparse-point attribute is set; otherwise
  // the tag is reported as zero.
  [[nodiscard]] std::uint32_t tag() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ea_size : 0; }
};

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION, which have one layout: ReplaceIfExists in the
// first byte of `flags` (or the flags of the Ex classes), the root folder and the name.
struct NameInformation {
  ULONG flags;
  // The folder handle that `name` is taken relative to; set_name() passes the target folder here.
  HANDLE root;
  ULONG name_bytes;
  WCHAR name[1];
};

// FILE_DISPOSITION_INFORMATION_EX.
struct DispositionEx {
  ULONG flags;
};

// FILETIME splits its 64-bit tick count into two 32-bit halves; the high half is shifted up and
// the low half ORed in.
std::uint64_t ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Opens `name` below `root`, or with an empty name `root` itself once more, as reopen() uses it.
// The length is checked before the byte count is narrowed to the USHORT fields of UNICODE_STRING.
// SYNCHRONIZE is always added because FILE_SYNCHRONOUS_IO_NONALERT requires it, and
// FILE_READ_ATTRIBUTES so that attributes_of() can read every handle made here. Names match
// without letter case; spec.security applies to what the call creates; a negative status becomes
// an IoError.
std::expected<File, IoError> create(HANDLE root, std::wstring_view name, const OpenSpec& spec, ULONG options) {
  if (name.size() > winpath::kMaxNameChars) return std::unexpected(winpath::path_too_long());
  const auto bytes = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  UNICODE_STRING text{bytes, bytes, const_cast<PWSTR>(name.data())};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, spec.security);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status = ::NtCreateFile(&handle, spec.access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io,
                                         nullptr, spec.attributes, spec.share, spec.disposition,
                                         spec.options | options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) return std::unexpected(win32::nt_error(status));
  return File(handle);
}

// open_relative() of a name already in the system's form: a Name's, or the last component of a path.
std::expected<File, IoError> open_at(HANDLE folder, std::wstring_view name, const OpenSpec& spec) {
  // FILE_OPEN_REPARSE_POINT opens a link or other reparse point at `name` itself rather than its
  // target, so callers such as keep_regular() can see and refuse it.
  return create(folder, name, spec, FILE_OPEN_REPARSE_POINT);
}

// Sets the name information `information` of `file`: `name` in `folder` with `flags`.
NTSTATUS set_name(HANDLE file, HANDLE folder, std::wstring_view name, FILE_INFORMATION_CLASS information, ULONG flags) {
  // The information is variable-length: the fixed fields, then the name's bytes.
  const std::size_t bytes = name.size() * sizeof(WCHAR);
  // With a terminating null, as the structure itself holds one character: Wine refuses a shorter one.
  const std::size_t size = offsetof(NameInformation, name) + bytes + sizeof(WCHAR);
  // The buffer is rounded up to whole 64-bit words, which aligns the HANDLE field, and is
  // zero-filled, which supplies the terminating null. Example: 33 bytes take 5 words (40 bytes),
  // while the size passed to the system stays 33.
  std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* info = reinterpret_cast<NameInformation*>(buffer.data());
  info->flags = flags;
  info->root = folder;
  info->name_bytes = static_cast<ULONG>(bytes);
  std::memcpy(info->name, name.data(), bytes);
  IO_STATUS_BLOCK io{};
  // Returns the raw status so that rename_replace() can tell kAccessDenied from other failures and
  // try again.
  return ::NtSetInformationFile(file, &io, info, static_cast<ULONG>(size), information);
}

// For fixed-size information classes: `info` is taken by value and its own size is passed.
template <typename Info>
NTSTATUS set_information(HANDLE file, Info info, FILE_INFORMATION_CLASS information) {
  IO_STATUS_BLOCK io{};
  return ::NtSetInformationFile(file, &io, &info, sizeof info, information);
}

// Reads entries of the open folder `folder` into `buffer`: false at the end of the listing.
std::expected<bool, IoError> query(HANDLE folder, std::vector<std::uint64_t>& buffer, UNICODE_STRING* mask,
                                   bool restart) {
  IO_STATUS_BLOCK io{};
  // With a mask the system returns a single entry, the first match; without one, as many as fit
  // the buffer. Restart starts the listing again from its beginning.
  const NTSTATUS status = ::NtQueryDirectoryFile(
      folder, nullptr, nullptr, nullptr, &io, buffer.data(), static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t)),
      kFileIdFullDirectoryInformation, mask != nullptr ? TRUE : FALSE, mask, restart ? TRUE : FALSE);
  // This status is negative when read as an NTSTATUS, so it is caught before the error test and
  // ends the listing normally.
  if (status == kNoMoreFiles) return false;
  if (status < 0) return std::unexpected(win32::nt_error(status));
  // A successful call that wrote no bytes also counts as the end.
  return io.Information > 0;
}

// Calls `each` with every entry that query() put into `buffer`.
template <typename Each>
void for_each_entry(const std::vector<std::uint64_t>& buffer, Each each) {
  // Entries lie in the buffer at the offsets each `next` gives, from its first byte; at least one
  // entry is there because query() returned true.
  const auto* bytes = reinterpret_cast<const std::byte*>(buffer.data());
  for (std::size_t offset = 0;;) {
    const auto* entry = reinterpret_cast<const DirEntry*>(bytes + offset);
    each(*entry);
    if (entry->next == 0) return;
    offset += entry->next;
  }
}

// list() and search_entry() reopen the caller's folder with this spec, so the caller's own handle
// is not used for the query and its listing position is not disturbed.
const OpenSpec kListing{.access = FILE_LIST_DIRECTORY, .options = kFolder};

// Clears the read-only attribute of the plain file `name` in `folder` and renames `source` over it;
// the attribute is put back when the rename fails. False when the target is no read-only file.
bool replace_read_only(HANDLE source, HANDLE folder, std::wstring_view name) {
  // Only the right to change attributes is asked for, and kNotFolder refuses a folder at the name.
  const OpenSpec spec{.access = FILE_WRITE_ATTRIBUTES, .options = kNotFolder};
  {
    // The target's handle lives only in this block, so it is closed before the rename tries to
    // replace that file.
    auto target = open_at(folder, name, spec);
    if (!target) return false;
    std::uint32_t raw = 0;
    const auto facts = attributes_of(target->native(), &raw);
    // Anything but a read-only plain file returns false without a change, so rename_replace() goes
    // on to its next attempt.
    if (!facts || !facts->is_regular() || (raw & FILE_ATTRIBUTE_READONLY) == 0) return false;
    if (!set_read_only(target->native(), false)) return false;
  }
  // The same plain rename as the first attempt, now that the attribute is cleared.
  if (set_name(source, folder, name, kFileRenameInformation, kRenameReplaceIfExists) >= 0) return true;
  // On failure the target is opened once more to restore its read-only attribute; a failure to
  // restore is ignored, and false is returned either way.
  if (auto target = open_at(folder, name, spec)) (void)set_read_only(target->native(), true);
  return false;
}

// Marks the open file deleted on close; a read-only file has its attribute cleared first (and put
// back when that fails).
std::expected<void, IoError> delete_on_close(HANDLE file) {
  // FILE_DISPOSITION_INFO{TRUE} marks the file for deletion when its last handle closes.
  NTSTATUS status = set_information(file, FILE_DISPOSITION_INFO{TRUE}, kFileDispositionInformation);
  if (status >= 0) return {};
  std::uint32_t raw = 0;
  // Only kCannotDelete on a read-only file leads to a second attempt; any other failure, or a
  // failure to read or clear the attribute, reports the first status.
  if (status != kCannotDelete || !attributes_of(file, &raw) || (raw & FILE_ATTRIBUTE_READONLY) == 0 ||
      !set_read_only(file, false)) {
    return std::unexpected(win32::nt_error(status));
  }
  status = set_information(file, FILE_DISPOSITION_INFO{TRUE}, kFileDispositionInformation);
  if (status >= 0) return {};
  (void)set_read_only(file, true);
  // The second attempt's status is reported, after the attribute is set back.
  return std::unexpected(win32::nt_error(status));
}

// A file's identity: its volume's serial number and its file ID.
struct FileId {
  // The volume serial number; two files match only when both this and the identifier match.
  std::uint64_t volume = 0;
  // Holds a 128-bit ID whole; a 64-bit file index fills its first eight bytes and leaves the rest
  // zero.
  std::array<std::uint8_t, sizeof(FILE_ID_128::Identifier)> id{};
  friend bool operator==(const FileId&, const FileId&) = default;
};

// The identity of the open file: FileIdInfo (128-bit IDs, as ReFS has them), else the volume serial
// number and the 64-bit file index.
std::optional<FileId> file_id(HANDLE handle) {
  FILE_ID_INFO info{};
  // A nonzero return is success; when this call fails, the older call with the volume serial
  // number and 64-bit index is used.
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info) != 0) {
    FileId out{.volume = info.VolumeSerialNumber};
    std::memcpy(out.id.data(), info.FileId.Identifier, out.id.size());
    return out;
  }
  BY_HANDLE_FILE_INFORMATION by{};
  if (::GetFileInformationByHandle(handle, &by) == 0) return std::nullopt;
  FileId out{.volume = by.dwVolumeSerialNumber};
  // The index is copied in the machine's byte order, so equal indexes give equal bytes.
  const std::uint64_t index = (static_cast<std::uint64_t>(by.nFileIndexHigh) << 32) | by.nFileIndexLow;
  std::memcpy(out.id.data(), &index, sizeof index);
  return out;
}

// GetFinalPathNameByHandleW of the handle, with a buffer of the size it asks for.
std::expected<std::wstring, IoError> system_final_path(HANDLE handle) {
  // Starts with MAX_PATH characters and grows to what the system asks for.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::unexpected(win32::last_error());
    // Too small a buffer gives the size it needs, with the terminating null.
    const bool fits = length < buffer.size();
    // Example: a 300-character path in a 260-character buffer returns 301, so the buffer grows to
    // 301; the next call returns 300, which fits, and the buffer is cut to those 300 characters
    // without the null.
    buffer.resize(length);
    if (fits) return buffer;
  }
}

// The name of the open file on its volume, from the volume's root ("\folder\file").
std::expected<std::wstring, IoError> name_on_volume(HANDLE handle) {
  // Room for the fixed header and the longest path winpath allows; a longer name makes the call
  // fail rather than grow the buffer.
  constexpr std::size_t kBytes = sizeof(FILE_NAME_INFO) + winpath::kMaxPathChars * sizeof(WCHAR);
  // Whole 64-bit words keep the structure aligned.
  std::vector<std::uint64_t> buffer((kBytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  if (::GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(), size) == 0) {
    return std::unexpected(win32::last_error());
  }
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  // FileNameLength is in bytes, and the name carries no drive or volume prefix.
  return std::wstring(info->FileName, info->FileNameLength / sizeof(WCHAR));
}

// The roots, without their last separator, of the volumes that may hold a file opened by `opened_by`:
// the volume of that path ("X:", or a folder where a volume is mounted), then every drive letter's.
std::vector<std::wstring> volume_roots(const std::filesystem::path& opened_by) {
  std::vector<std::wstring> roots;
  const std::wstring full = winpath::long_form(opened_by);
  std::wstring volume(full.size() + MAX_PATH, L'\0');
  // The volume root, such as "C:\" or a mount folder, comes with a trailing separator, which is
  // dropped so that a name from name_on_volume(), starting with a separator, can be appended.
  if (::GetVolumePathNameW(full.c_str(), volume.data(), static_cast<DWORD>(volume.size())) != 0) {
    volume = winpath::plain_form(volume.c_str());
    if (volume.ends_with(L'\\')) volume.pop_back();
    roots.push_back(std::move(volume));
  }
  const DWORD drives = ::GetLogicalDrives();
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    // Bit 0 of the mask stands for A and bit 25 for Z; a letter equal to the first root is
    // skipped, so each root is tried once.
    if ((drives & (1U << (letter - L'A'))) == 0) continue;
    std::wstring drive{letter, L':'};
    if (std::find(roots.begin(), roots.end(), drive) == roots.end()) roots.push_back(std::move(drive));
  }
  return roots;
}

// The full path of the open file from its name on its volume, for where GetFinalPathNameByHandleW
// fails: the first root of volume_roots() below which that name opens to the very same file.
std::expected<std::wstring, IoError> final_path_on_volume(HANDLE handle, const std::filesystem::path& opened_by) {
  // The name on the volume lacks the volume, so each root is tried in turn: the first candidate
  // that opens to the same file identity as `handle` is the answer.
  TSM_TRY_ASSIGN(const auto name, name_on_volume(handle));
  for (const std::wstring& root : volume_roots(opened_by)) {
    std::wstring candidate = root + name;
    // Opened with no access rights, only to compare identities; a candidate that fails to open is
    // skipped.
    auto file = open_path(candidate, 0, kShareAll, OPEN_EXISTING, 0);
    if (file && same_file(file->native(), handle)) return candidate;
  }
  return std::unexpected(win32::error(ERROR_PATH_NOT_FOUND));
}

}  // namespace

// Only a reparse point whose tag has the name-surrogate bit, as symbolic links and junctions have,
// is a link; other reparse points count as folders or files by the directory bit.
FileKind kind_of(std::uint32_t attributes, std::uint32_t reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (reparse_tag & kNameSurrogate) != 0) return FileKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Folder;
  return FileKind::Regular;
}

// Splits ticks into Unix seconds and nanoseconds, rounding seconds down so nanoseconds stay within
// 0..999999999. Example: the epoch plus 15,000,000 ticks gives 1 s and 500,000,000 ns; the epoch
// minus 5 ticks gives -1 s and 999,999,500 ns, 500 ns before the epoch; exactly 10,000,000 ticks
// before gives -1 s and 0 ns.
UnixTime unix_time(std::uint64_t file_time) {
  if (file_time >= kUnixEpochTicks) {
    const std::uint64_t since = file_time - kUnixEpochTicks;
    return {static_cast<std::int64_t>(since / kFileTimeTicksPerSecond),
            static_cast<std::uint32_t>(since % kFileTimeTicksPerSecond * kNanosecondsPerTick)};
  }
  const std::uint64_t before = kUnixEpochTicks - file_time;
  const std::uint64_t part = before % kFileTimeTicksPerSecond;
  return {-static_cast<std::int64_t>((before + kFileTimeTicksPerSecond - 1) / kFileTimeTicksPerSecond),
          static_cast<std::uint32_t>((kFileTimeTicksPerSecond - part) % kFileTimeTicksPerSecond * kNanosecondsPerTick)};
}

// Fills in what Windows has no counterpart for: a folder's size is 0, the mode is 0755 for a
// folder and 0444 or 0644 for a file by its read-only attribute, one link, and the current user as
// owner and group. attributes_of() then overrides links, device and inode with real values.
Attributes from_facts(std::uint32_t attributes, std::uint32_t reparse_tag, std::uint64_t size,
                      std::uint64_t write_time) {
  Attributes out;
  out.kind = kind_of(attributes, reparse_tag);
  out.size = out.kind == FileKind::Folder ? 0 : size;
  const UnixTime time = unix_time(write_time);
  out.mtime_sec = time.sec;
  out.mtime_nsec = time.nsec;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    out.mode = 0755;
  } else {
    out.mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644;
  }
  out.links = 1;
  out.owner = current_user();
  out.group = current_user();
  return out;
}

// ELOOP's code with its POSIX message, so a link where a plain name was expected reports as it
// would on POSIX.
IoError link_at_name() { return IoError(IoError::from_errno(ELOOP).code, "Too many levels of symbolic links"); }

std::expected<File, IoError> open_path(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition,
                                       DWORD flags, PSECURITY_DESCRIPTOR security) {
  TSM_TRY_ASSIGN(const auto name, winpath::checked_long_form(path));
  SECURITY_ATTRIBUTES attributes{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = security, .bInheritHandle = FALSE};
  // FILE_FLAG_BACKUP_SEMANTICS is always added because CreateFileW opens a folder only with it;
  // security attributes are passed only with a descriptor, and the handle is not inheritable.
  const HANDLE handle = ::CreateFileW(name.c_str(), access, share, security != nullptr ? &attributes : nullptr,
                                      disposition, flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
  return File(handle);
}

std::expected<File, IoError> open_parent(const std::filesystem::path& path) {
  // A path without a parent is taken relative to the current folder.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(L".");
  return open_path(parent, FILE_TRAVERSE | FILE_LIST_DIRECTORY, kShareAll, OPEN_EXISTING, 0);
}

// Keeps `file` only when it is a plain file: a link is refused with ELOOP, a folder or other kind
// with not_regular(). A plain file that is still a reparse point, of a tag without the
// name-surrogate bit, was opened as the reparse point itself; it is reopened through `again`
// without FILE_OPEN_REPARSE_POINT, so the system handles the reparse point for the new handle.
std::expected<File, IoError> keep_regular(File file, const OpenSpec& again) {
  std::uint32_t raw = 0;
  TSM_TRY_ASSIGN(const auto facts, attributes_of(file.native(), &raw));
  if (facts.is_link()) return std::unexpected(link_at_name());
  if (!facts.is_regular()) return std::unexpected(fs_shared::not_regular());
  if ((raw & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return reopen(file.native(), again);
  return file;
}

std::expected<File, IoError> open_relative(HANDLE folder, const Name& name, const OpenSpec& spec) {
  // The Name's UTF-8 text is widened to the system's form first.
  return open_at(folder, win32::wide(name.text()), spec);
}

std::expected<File, IoError> open_regular(HANDLE folder, const Name& name, OpenSpec spec) {
  TSM_TRY_ASSIGN(auto file, open_relative(folder, name, spec));
  // The reopen keeps the caller's rights but replaces its options with kNotFolder.
  spec.options = kNotFolder;
  return keep_regular(std::move(file), spec);
}

// Opens the file behind `handle` anew, relative to itself with an empty name, with the rights of
// `spec`; the disposition is forced to kOpen so that the call can never create or replace
// anything.
std::expected<File, IoError> reopen(HANDLE handle, const OpenSpec& spec) {
  OpenSpec same = spec;
  same.disposition = kOpen;
  return create(handle, {}, same, 0);
}

std::expected<Attributes, IoError> attributes_of(HANDLE handle, std::uint32_t* raw) {
  // Pipes, consoles and character devices have no file facts: they are reported as FileKind::Other
  // with zeroed facts and zero raw attributes.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    Attributes other = from_facts(0, 0, 0, 0);
    other.kind = FileKind::Other;
    if (raw != nullptr) *raw = 0;
    return other;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) == 0) return std::unexpected(win32::last_error());
  std::uint32_t tag = 0;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag_info{};
    // A reparse point whose tag cannot be read counts as a link: it is never followed.
    tag = ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag_info, sizeof tag_info) != 0
              ? tag_info.ReparseTag
              : kNameSurrogate;
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  Attributes out = from_facts(info.dwFileAttributes, tag, size, ticks(info.ftLastWriteTime));
  // The real link count, volume serial number and file index override from_facts()'s defaults.
  out.links = info.nNumberOfLinks;
  out.device = info.dwVolumeSerialNumber;
  out.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  if (raw != nullptr) *raw = info.dwFileAttributes;
  return out;
}

std::expected<Attributes, IoError> search_entry(HANDLE folder, std::wstring_view name) {
  // Reads the facts of one folder entry by name without opening the entry itself, through a
  // listing whose search mask is the name.
  if (name.size() > winpath::kMaxNameChars) return std::unexpected(winpath::path_too_long());
  TSM_TRY_ASSIGN(auto listing, reopen(folder, kListing));
  const auto bytes = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  UNICODE_STRING mask{bytes, bytes, const_cast<PWSTR>(name.data())};
  std::vector<std::uint64_t> buffer(kListBufferBytes / sizeof(std::uint64_t));
  TSM_TRY_ASSIGN(auto found, query(listing.native(), buffer, &mask, true));
  const auto& entry = *reinterpret_cast<const DirEntry*>(buffer.data());
  // The name is a search pattern: only the entry of exactly this name (letter case aside) counts.
  if (!found || ::CompareStringOrdinal(entry.name, static_cast<int>(entry.name_bytes / sizeof(WCHAR)), name.data(),
                                       static_cast<int>(name.size()), TRUE) != CSTR_EQUAL) {
    return std::unexpected(win32::nt_error(kNoSuchFile));
  }
  Attributes out = from_facts(entry.attributes, entry.tag(), static_cast<std::uint64_t>(entry.size.QuadPart),
                              static_cast<std::uint64_t>(entry.write_time.QuadPart));
  // The file ID from the listing stands for the inode; the device is the folder's, left at its
  // default when the folder's facts cannot be read.
  out.inode = static_cast<std::uint64_t>(entry.id.QuadPart);
  if (const auto holder = attributes_of(folder)) out.device = holder->device;
  return out;
}

std::expected<std::vector<FolderEntry>, IoError> list(HANDLE folder) {
  // Collects every entry but "." and ".." as UTF-8 names with their kinds; the first query
  // restarts the listing and later ones continue it. An error on any batch discards what was
  // collected.
  TSM_TRY_ASSIGN(auto listing, reopen(folder, kListing));
  std::vector<std::uint64_t> buffer(kListBufferBytes / sizeof(std::uint64_t));
  std::vector<FolderEntry> entries;
  for (bool restart = true;; restart = false) {
    TSM_TRY_ASSIGN(auto more, query(listing.native(), buffer, nullptr, restart));
    if (!more) return entries;
    for_each_entry(buffer, [&](const DirEntry& entry) {
      const std::wstring_view name = entry.file_name();
      if (name == L"." || name == L"..") return;
      entries.push_back({win32::utf8(name), kind_of(entry.attributes, entry.tag())});
    });
  }
}

// False whenever either identity cannot be read, so an unreadable file is never taken for another.
bool same_file(HANDLE a, HANDLE b) {
  const auto first = file_id(a);
  const auto second = file_id(b);
  return first && second && *first == *second;
}

std::expected<std::filesystem::path, IoError> final_path_of(HANDLE handle, const std::filesystem::path& opened_by) {
  // The system's own answer first; final_path_on_volume() only where it fails, and when that fails
  // too, the system's first error is reported.
  auto named = system_final_path(handle);
  if (!named) {
    auto found = final_path_on_volume(handle, opened_by);
    if (!found) return std::unexpected(std::move(named.error()));
    named = std::move(found);
  }
  // Either answer passes through winpath::plain_form() before becoming a path.
  return std::filesystem::path(winpath::plain_form(*named));
}

std::expected<void, IoError> set_read_only(HANDLE file, bool read_only) {
  // Reads the current attributes so that only the read-only bit changes.
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0) {
    return std::unexpected(win32::last_error());
  }
  const DWORD wanted = read_only ? (basic.FileAttributes | FILE_ATTRIBUTE_READONLY)
                                 : (basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  // Nothing is written when the bit is already as wanted.
  if (wanted == basic.FileAttributes) return {};
  // Zero times leave the times as they are; FILE_ATTRIBUTE_NORMAL stands for no attribute at all.
  FILE_BASIC_INFO change{};
  change.FileAttributes = wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
  if (::SetFileInformationByHandle(file, FileBasicInfo, &change, sizeof change) == 0) {
    return std::unexpected(win32::last_error());
  }
  return {};
}

// Moves `source` to `name` in `folder`, replacing what is there, in up to three attempts. A plain
// rename comes first; only kAccessDenied, which a read-only target gives, leads on:
// replace_read_only() clears the target's attribute and retries, and failing that a
// POSIX-semantics rename that ignores read-only is tried. When every attempt fails, the first
// status is reported.
std::expected<void, IoError> rename_replace(HANDLE source, HANDLE folder, std::wstring_view name) {
  const NTSTATUS status = set_name(source, folder, name, kFileRenameInformation, kRenameReplaceIfExists);
  if (status >= 0) return {};
  if (status != kAccessDenied) return std::unexpected(win32::nt_error(status));
  if (replace_read_only(source, folder, name)) return {};
  constexpr ULONG kPosix = kRenameReplaceIfExists | kRenamePosixSemantics | kRenameIgnoreReadOnly;
  if (set_name(source, folder, name, kFileRenameInformationEx, kPosix) >= 0) return {};
  return std::unexpected(win32::nt_error(status));
}

std::expected<void, IoError> link(HANDLE source, HANDLE folder, std::wstring_view name) {
  // Flags 0: an existing file at `name` is not replaced, and the call fails.
  const NTSTATUS status = set_name(source, folder, name, kFileLinkInformation, 0);
  if (status < 0) return std::unexpected(win32::nt_error(status));
  return {};
}

// POSIX semantics remove the name at once even while other handles stay open, and the read-only
// attribute is ignored.
std::expected<void, IoError> delete_open(HANDLE file) {
  constexpr ULONG kPosix = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
  if (set_information(file, DispositionEx{kPosix}, kFileDispositionInformationEx) >= 0) return {};
  // Not offered here (older Windows, other file systems): the classic delete on close.
  return delete_on_close(file);
}

}  // namespace launcher::platform::nt
