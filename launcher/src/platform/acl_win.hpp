#pragma once
// Who owns a file or folder on Windows, and which accounts but the user's own and the system's its
// access list lets change it: the facts that the folder-trust rule (trust_win.hpp) and the private-file
// rule (small_file_win.hpp) judge, read from the security descriptor of an open handle, the icacls
// commands that mend what they refuse, and the access lists that the files and folders the launcher
// makes are given. Only Windows code includes this header (it needs no
// Windows header, so the rules over these facts can be declared beside the interfaces). Any thread may
// call these functions.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace launcher::platform::acl {

// The owner of a file or folder, as the rules tell owners apart.
enum class OwnerKind : std::uint8_t {
  User,            // the user of this process's token
  Administrators,  // the group BUILTIN\Administrators, owner of what an elevated program creates
  System,          // LocalSystem or TrustedInstaller, the system's own accounts
  Other,
};

// What the access list lets an account do, by the write rights among its grants. For a file every write
// right changes it; for a folder, the rights only to create files and folders in it
// (FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY, as a drive's root folder grants them) leave every entry that
// exists as it is, while the others (delete its entries, delete or rename it, change its attributes or
// extended attributes, its access list or its owner, the generic write and all, the maximum allowed)
// change it.
enum class Grant : std::uint8_t { AddEntries, Change };

// An account that may write: its SID as text ("S-1-5-4"), its name as the account database gives it
// (localised, such as "NT AUTHORITY\INTERACTIVE"; the SID text when no account has that SID), and
// what it may do.
struct Writer {
  std::string sid;
  std::string name;
  Grant grant = Grant::Change;
  friend bool operator==(const Writer&, const Writer&) = default;
};

struct SecurityFacts {
  OwnerKind owner = OwnerKind::Other;
  std::string owner_name;       // "DOMAIN\name", or the SID text when no account has that SID
  std::vector<Writer> writers;  // the accounts whose grants hold a write right, by their first entry
  // The accounts whose inheritable entries (inherit-only or not) pass a write right on to what a folder
  // holds, by their first such entry, each with Grant::Change: what inherits the entry is changed by any
  // write right (a file's data by the rights that only add entries to a folder).
  std::vector<Writer> passed_on = {};
  friend bool operator==(const SecurityFacts&, const SecurityFacts&) = default;
};

// The write rights of an access mask, as a Grant; nothing when it holds none. Pure.
[[nodiscard]] std::optional<Grant> grant_of(std::uint32_t mask);

// The owner and the writers of the open `handle`: facts_of() of its security descriptor (GetSecurityInfo;
// a handle without READ_CONTROL access is opened once more through itself).
[[nodiscard]] std::expected<SecurityFacts, IoError> read_facts(NativeFile handle);

// The owner and the writers of the security descriptor `descriptor` (a SECURITY_DESCRIPTOR, absolute or
// self-relative, holding at least the owner and the access list). A writer is every account to which an
// entry that allows (ACCESS_ALLOWED_ACE_TYPE and its callback and object kinds) grants a write right on
// the object itself, but the user of this process's token, the Administrators, SYSTEM and
// TrustedInstaller, who may change anything anyway. Entries that only pass on to what a folder holds
// (INHERIT_ONLY_ACE) grant nothing on the object itself: they, and every other inheritable entry
// (OBJECT_INHERIT_ACE, CONTAINER_INHERIT_ACE), make their accounts `passed_on` instead. Left out of both:
// the entries of CREATOR OWNER and CREATOR GROUP (which stand for the creator in what inherits them) and
// of OWNER RIGHTS (the owner, judged as the owner). Entries that deny rights are not subtracted, so an
// account is a writer whenever an entry grants it a write right; an object without an access list lets
// Everyone change it (and passes nothing on). Fails with the system's error when the descriptor cannot
// be read.
[[nodiscard]] std::expected<SecurityFacts, IoError> facts_of(const void* descriptor);

// The folder at `path` opened to read its facts (READ_CONTROL), without following a link at its last
// component: a link fails with ELOOP, anything but a folder with ENOTDIR.
[[nodiscard]] std::expected<File, IoError> open_folder_for_facts(const std::filesystem::path& path);

// A security descriptor for a new file that is the user's alone, as mode 0600 makes it on POSIX: its
// access list, which takes nothing from the folder's, grants every right to the user of this process's
// token and to the system, and nothing to anybody else. Made once, kept for the process; nullptr when
// it cannot be made. (A SECURITY_DESCRIPTOR: this header holds no Windows type.)
[[nodiscard]] void* private_file_descriptor();

// A security descriptor for a new folder made with `mode`, its access list taking nothing from the
// folder that holds it: the user of this process's token, the system and the Administrators have every
// right, inherited by what the folder holds; when `mode` lets others read (0755, not 0700), BUILTIN\Users
// may also read and run (list and pass through) it and what it holds, as the bits of others let them on
// POSIX. Nobody else has any right, and no other account may write. Made once, kept for the process;
// nullptr when it cannot be made.
[[nodiscard]] void* folder_descriptor(FileMode mode);

// The descriptors that the file-system services (fs.hpp) make new files and folders with:
// private_file_descriptor() for a file, whatever its mode, and folder_descriptor(mode) for a folder;
// ERROR_INVALID_SECURITY_DESCR when it cannot be made, so that nothing is made with the access list
// that its folder passes on.
[[nodiscard]] std::expected<void*, IoError> new_file_security();
[[nodiscard]] std::expected<void*, IoError> new_folder_security(FileMode mode);

// Whether nobody but the user can open the file of `handle` (besides the system's own accounts and the
// administrators, who can take any file): the user, the administrators (the owner of what an elevated
// program creates) or the system owns it, and its access list (read as read_facts() reads it) allows
// only the user, LocalSystem and BUILTIN\Administrators. An object without an access list lets
// everybody in.
[[nodiscard]] std::expected<bool, IoError> only_user_may_open(NativeFile handle);

// Makes the file of `handle` one that only the user can open (only_user_may_open()), in place: when
// it is not one now, its access list becomes that of private_file_descriptor(), protected from what the
// folder passes on; its owner and content stay. Through a second handle of the file with WRITE_DAC
// (opened through `handle`, no name), which the owner always has. True when it changed the list.
[[nodiscard]] std::expected<bool, IoError> make_file_private(NativeFile handle);

// The user of this process's token as the account database names it ("DOMAIN\name").
[[nodiscard]] std::string user_name();

// The names of `writers`: "A", "A and B" or "A, B and C". Pure.
[[nodiscard]] std::string writer_names(std::span<const Writer> writers);

// The command that takes every write right of `writers` away from `path` and gives them read (and,
// for a folder, execute and list) rights instead, inherited by what the folder holds: icacls run
// three times, joined by "&&" as the command prompt runs them: turning the inherited entries into the
// object's own (/inheritance:d), removing the accounts' grants (/remove:g) and granting the read rights
// (/grant). The accounts are named by their SIDs ("*S-1-5-11"), which no system translates. Pure.
[[nodiscard]] std::string mend_writers_command(const std::filesystem::path& path, std::span<const Writer> writers,
                                               bool folder);

// The command that makes `user` the owner of `path` (icacls /setowner), run as administrator. Pure.
[[nodiscard]] std::string mend_owner_command(const std::filesystem::path& path, std::string_view user);

}  // namespace launcher::platform::acl
