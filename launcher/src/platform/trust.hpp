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

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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

// folder_refusal() of the open folder `folder` (its own attributes, its path for the texts) for
// this_user(). A folder whose attributes cannot be read is refused with the error's text as cause.
[[nodiscard]] std::optional<FolderRefusal> check_folder(const Dir& folder, FolderPlace place);

// folder_refusal() of the folder at `folder`, its attributes read without following a link, for
// this_user(); nothing when it cannot be read (it is created, or its failure reported, where it is used).
[[nodiscard]] std::optional<FolderRefusal> check_folder(const std::filesystem::path& folder, FolderPlace place);

// The Above rule of every folder from the root of the file system down to the folder that holds
// `folder` (a full path), each read by its path without following a link, for this_user(): the first
// refusal. A folder on the way that cannot be read is passed over (the path then fails where it is used).
[[nodiscard]] std::optional<FolderRefusal> check_folders_above(const std::filesystem::path& folder);

}  // namespace launcher::platform
