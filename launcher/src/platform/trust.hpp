#pragma once
// Whether another user could change a folder, and so swap what the launcher reads or starts from it.
//
// Two rules, by where the folder lies:
// - `FolderPlace::Above`, every folder from the root of the file system down to (not including) the
//   install folder: it belongs to root or to the user, and neither its group nor others may write to
//   it, unless it is a shared folder of root with the sticky bit (such as /tmp), where others may add
//   entries but never rename or delete those of the user.
// - `FolderPlace::Own`, the install folder and the launcher's folders in it (its state folder, the
//   client folder and every folder below it that the launcher opens): it belongs to the user and
//   neither its group nor others may write to it; the sticky bit makes no exception here, since another
//   user could still plant an entry the launcher later opens.
// Each system's side applies these rules as folder_refusal() (trust_posix.hpp, trust_win.hpp).
// A link or anything but a folder is nothing to folder_refusal() (the file operations refuse links
// themselves). On the way to the install folder (open_trusted_folder()) a link decides where the walk
// goes on, so it is followed only when it belongs to the user or root (on Windows the user, the
// Administrators or the system): only they can change a link that lies in a folder that passed.
//
// Windows has owners and access lists in place of modes, and the same two rules read them there
// (acl_win.hpp); "others" are every account but the user, the Administrators and the system (SYSTEM,
// TrustedInstaller: the accounts that may change anything anyway, as root may), be it a group such as
// Everyone, Users, INTERACTIVE or Guests, or another user.
// - Own: the folder belongs to the user, the Administrators or the system, and its access list grants
//   others no write right at all: neither on the folder itself nor, by an inheritable entry
//   (inherit-only or not), on what is made in it, which would let them change every file the launcher
//   makes there that takes its access list from the folder.
// - Above: every folder from the drive's root folder down to (not including) the install folder
//   belongs to one of the same owners and grants others no right that changes it or its entries
//   (delete or rename, delete an entry, write attributes, the access list or the owner); only a folder
//   of the Administrators or the system may let them create entries in it. That is what a drive's root
//   folder grants by default (Authenticated Users may create folders there), and it is safe for the
//   reason root's sticky folders are: whoever creates an entry there can neither rename, delete nor
//   replace the entries that exist, so the path to the install folder stays as it is, and each folder
//   on that path, the install folder included, is judged by these rules itself, so a folder that
//   another user made, or that others may change (a folder made in a drive's root inherits the right of
//   Authenticated Users to change it), is refused wherever it lies. What a folder above passes on to
//   what it holds is not judged there for the same reason (a drive's root passes Authenticated Users
//   the right to change what is made in it): the folders that the launcher makes on the way take
//   nothing from it (acl::folder_descriptor()).
// Entries that deny rights are not subtracted: a group that some entry lets write is a writer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/fs.hpp"

namespace launcher::platform {

enum class FolderPlace : std::uint8_t { Above, Own };

// Why a folder is refused: a message naming the folder and a cause naming its owner and mode and the
// command that mends it (see folder_refusal()).
struct FolderRefusal {
  std::string message;
  std::string cause;

  // "{message}: {cause}".
  [[nodiscard]] std::string text() const { return message + ": " + cause; }
  friend bool operator==(const FolderRefusal&, const FolderRefusal&) = default;
};

// folder_refusal() of the open folder `folder` (its own attributes, or on Windows its security
// descriptor; its path for the texts) for this user. A folder whose attributes cannot be read is
// refused with "cannot check {folder}" and the error's text as cause.
[[nodiscard]] std::optional<FolderRefusal> check_folder(const Dir& folder, FolderPlace place);

// The owner rule of the launcher's own folders applied to a file the launcher keeps in them (the update
// lock), open as `file` (for reading or writing, or as Dir::open_entry() opens it), `shown` being its
// path for the texts: nothing when it belongs to the user (on Windows also the Administrators or the
// system); else "unsafe owner of {file}" with the cause that folder_refusal() gives a folder of another
// owner ("it belongs to user {owner} (mode {mode}), not to user {user} running the launcher; run as
// root: chown {user} {file}", for root "...; run the launcher as the owner (user {owner}) instead"; on
// Windows "it belongs to {owner}, not to {user} running the launcher; run as administrator: icacls
// {file} /setowner {user}").
// A file whose owner cannot be read is refused with "cannot check {file}" and the error's text.
[[nodiscard]] std::optional<FolderRefusal> own_file_refusal(const std::filesystem::path& shown, const File& file);

// folder_refusal() of the folder at `folder`, its attributes read without following a link, for this
// user; nothing when it cannot be read (it is created, or its failure reported, where it is used). On
// Windows a folder that is opened but whose security descriptor cannot be read is refused as above.
[[nodiscard]] std::optional<FolderRefusal> check_folder(const std::filesystem::path& folder, FolderPlace place);

// How open_trusted_folder() goes.
struct WalkOptions {
  bool create = false;                  // make every missing folder (mode 0755, less the umask)
  FolderPlace last = FolderPlace::Own;  // the rule of the folder reached
};

// Why open_trusted_folder() stopped: a folder or a link refused (or one that could not be checked), or
// the system's error when a missing folder could not be made (the caller names the folder it asked for).
using WalkFailure = std::variant<FolderRefusal, IoError>;

// The most links one walk follows, as the kernel bounds its own.
inline constexpr int kMaxLinks = 40;

// The folder `folder` (made full against the current folder), reached from the root of the file system
// (on Windows of the drive or share) one name at a time, each opened in the folder before it without
// following a link (Dir::open_entry()), never by a path. Each folder is judged once opened: by the Above
// rule when more names follow, by `options.last` when it is the folder reached (check_folder() of the
// open Dir). "." stays where the walk is; ".." goes back to the folder the walk came from (at the root,
// the root itself). A link is followed only when it belongs to the user or root (Windows: the user, the
// Administrators, SYSTEM or TrustedInstaller), who alone can change a link in a folder that passed (the
// walk looks at nothing in a folder that did not): its target is walked in the same way, from the root when it is a
// full path, else from the folder that holds the link (on Windows a name starting with "\" from the root of the walk's
// drive), and at most kMaxLinks links are followed. A missing folder is made in the open folder before it (with
// `options.create`; mkdirat(2)) and then opened and judged as any other, so nothing is ever made through a link or in a
// folder that was refused.
//
// The result is the folder reached, opened for every use (Dir::reopen()), its path() the path the walk
// took, links resolved. Holding it, the caller reaches what it holds without any name above it being
// looked up again. The refusals are those of folder_refusal() and check_folder(), and:
// - a link of another user, "unsafe owner of {link}" (quoted as folder_refusal() quotes):
//   "it is a link of user {owner}, not of user {user} running the launcher or of root; run as root:
//   chown -h {user} {link}" (for root "...; run the launcher as the owner (user {owner}) instead"); on
//   Windows "it is a link of {owner}, not of {user} running the launcher,
//   the Administrators or the system; run as administrator: icacls {link} /setowner {user} /l";
// - an entry that cannot be opened, whose attributes or owner cannot be read, or whose link cannot be
//   read (a reparse point of another kind on Windows), "cannot check {entry}" with the system's text;
//   a missing folder without `options.create` the same, with the text of ENOENT;
// - the 41st link, "cannot check {link}": "more than 40 links on the way (a loop of links?)";
// - anything but a folder or a link where a folder must be, "cannot check {entry}" with the text of
//   ENOTDIR, or with `options.create` the IoError of ENOTDIR, as a folder that cannot be made.
// Any thread; the folders on the way are held only while the walk goes on (on Windows, without delete
// sharing: nobody can rename or delete them meanwhile).
[[nodiscard]] std::expected<Dir, WalkFailure> open_trusted_folder(const std::filesystem::path& folder,
                                                                  const WalkOptions& options);

// Every folder from the root of `folder` (a full path) down to the one that holds it, in that order: for
// "/a/b/c" "/", "/a" and "/a/b"; for "C:\a\b" "C:\" and "C:\a". A trailing separator is no
// component. Pure.
[[nodiscard]] std::vector<std::filesystem::path> folders_above(const std::filesystem::path& folder);

// The Above rule of every folder from the root of the file system (on Windows, of the drive or share)
// down to the folder that holds `folder` (a full path), walked as open_trusted_folder() walks (without
// making anything; that folder judged by the Above rule too), for this user: the first refusal. A folder
// on the way that cannot be opened or read, or is missing, is refused with "cannot check {folder}".
[[nodiscard]] std::optional<FolderRefusal> check_folders_above(const std::filesystem::path& folder);

}  // namespace launcher::platform
