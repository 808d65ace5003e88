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
// A link or anything but a folder is nothing here (the file operations refuse links themselves).
//
// Windows has owners and access lists in place of modes, and the same two rules read them there
// (acl_win.hpp); "others" are every account but the user, the Administrators and the system (SYSTEM,
// TrustedInstaller: the accounts that may change anything anyway, as root may), be it a group such as
// Everyone, Users, INTERACTIVE or Guests, or another user.
// - Own: the folder belongs to the user, the Administrators or the system, and its access list grants
//   others no write right at all.
// - Above: every folder from the drive's root folder down to (not including) the install folder
//   belongs to one of the same owners and grants others no right that changes it or its entries
//   (delete or rename, delete an entry, write attributes, the access list or the owner); only a folder
//   of the Administrators or the system may let them create entries in it. That is what a drive's root
//   folder grants by default (Authenticated Users may create folders there), and it is safe for the
//   reason root's sticky folders are: whoever creates an entry there can neither rename, delete nor
//   replace the entries that exist, so the path to the install folder stays as it is, and each folder
//   on that path, the install folder included, is judged by these rules itself, so a folder that
//   another user made, or that others may change (a folder made in a drive's root inherits the right of
//   Authenticated Users to change it), is refused wherever it lies.
// Entries that deny rights are not subtracted: a group that some entry lets write is a writer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#ifdef _WIN32
#include "platform/acl_win.hpp"
#endif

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

#ifdef _WIN32

// The Windows rule of `place` (see above) applied to a folder whose owner and writers are `facts`,
// `folder` being its name for the texts and `user` the name of the user running the launcher. The
// refusals, with the account names of the account database (an account without a name as its SID),
// {folder} in double quotes in the commands and {groups} the names of the writers ("A", "A and B",
// "A, B and C"):
//   "unsafe owner of {folder}": "it belongs to {owner}, not to {user} running the launcher; run as
//     administrator: icacls {folder} /setowner {user}";
//   "unsafe permissions on {folder}": "other users may write to it (owner {owner}; {groups} may
//     write); run: {command}", with "; creating entries alone is too much for the launcher's own
//     folders" or "; only the Administrators or the system may let others create entries in a folder"
//     before "; run" where the writers may only create entries, {command} being
//     acl::mend_writers_command() of the folder.
[[nodiscard]] std::optional<FolderRefusal> folder_refusal(const std::filesystem::path& folder,
                                                          const acl::SecurityFacts& facts, FolderPlace place,
                                                          std::string_view user);

#else

// The user whose folders are judged: the effective user id, and the group that is that user's own
// private group when there is one (the user's primary group, named as the user, with no other member).
struct FolderViewer {
  UserId user = 0;
  std::optional<GroupId> private_group;
  std::string private_group_name;
};

// The effective user of this process as a FolderViewer (its names read from the user and group
// databases; without them, no private group). Any thread.
[[nodiscard]] FolderViewer this_user();

// The rule of `place` applied to a folder as `attributes` describe it, `folder` being its name for the
// texts. The refusals, with {owner} and {user} as numbers, {mode} as four octal digits and {folder}
// single-quoted for a POSIX shell in the commands:
//   "unsafe owner of {folder}": "it belongs to user {owner} (mode {mode}), not to user {user} running
//     the launcher; run as root: chown {user} {folder}";
//   "unsafe permissions on {folder}": "other users may write to it (owner {owner}, mode {mode}); run:
//     chmod go-w {folder}", with "; the sticky bit is not enough for the launcher's own folders" or
//     "; only root may share a folder with the sticky bit" before "; run" where the sticky bit is set,
//     and for a folder that only its group may write, that group being the viewer's private group:
//     "its group {name} may write to it (owner {owner}, mode {mode}); that is your own private group,
//     but the launcher refuses a folder that any group may write; run: chmod g-w {folder}".
[[nodiscard]] std::optional<FolderRefusal> folder_refusal(const std::filesystem::path& folder,
                                                          const Attributes& attributes, FolderPlace place,
                                                          const FolderViewer& viewer);

#endif

// folder_refusal() of the open folder `folder` (its own attributes, or on Windows its security
// descriptor; its path for the texts) for this user. A folder whose attributes cannot be read is
// refused with "cannot check {folder}" and the error's text as cause.
[[nodiscard]] std::optional<FolderRefusal> check_folder(const Dir& folder, FolderPlace place);

// folder_refusal() of the folder at `folder`, its attributes read without following a link, for this
// user; nothing when it cannot be read (it is created, or its failure reported, where it is used). On
// Windows a folder that is opened but whose security descriptor cannot be read is refused as above.
[[nodiscard]] std::optional<FolderRefusal> check_folder(const std::filesystem::path& folder, FolderPlace place);

// Every folder from the root of `folder` (a full path) down to the one that holds it, in that order: for
// "/a/b/c" "/", "/a" and "/a/b"; for "C:\a\b" "C:\" and "C:\a". A trailing separator is no
// component. Pure.
[[nodiscard]] std::vector<std::filesystem::path> folders_above(const std::filesystem::path& folder);

// The Above rule of every folder from the root of the file system (on Windows, of the drive or share)
// down to the folder that holds `folder` (a full path), each read by its path without following a
// link, for this user: the first refusal. A folder on the way that cannot be read is passed over (the
// path then fails where it is used).
[[nodiscard]] std::optional<FolderRefusal> check_folders_above(const std::filesystem::path& folder);

}  // namespace launcher::platform
