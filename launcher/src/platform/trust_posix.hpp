#pragma once
// The POSIX side of the folder rules of trust.hpp: the rules applied to a folder's owner and mode, and
// the user they are judged for. Only the POSIX side of the platform layer and POSIX tests include this
// header.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs.hpp"
#include "platform/trust.hpp"

namespace launcher::platform {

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

// The POSIX rule of `place` (trust.hpp) applied to a folder as `attributes` describe it, `folder` being its name for
// the texts. The refusals, with {owner} and {user} as numbers, {mode} as four octal digits and {folder} single-quoted
// for a POSIX shell in the commands:
//   "unsafe owner of {folder}": "it belongs to user {owner} (mode {mode}), not to user {user} running
//     the launcher; run as root: chown {user} {folder}", or for root, whom that would give the folder,
//     "...; run the launcher as the owner (user {owner}) instead";
//   "unsafe permissions on {folder}": "other users may write to it (owner {owner}, mode {mode}); run:
//     chmod go-w {folder}", with "; the sticky bit is not enough for the launcher's own folders" or
//     "; only root may share a folder with the sticky bit" before "; run" where the sticky bit is set,
//     and for a folder that only its group may write, that group being the viewer's private group:
//     "its group {name} may write to it (owner {owner}, mode {mode}); that is your own private group,
//     but the launcher refuses a folder that any group may write; run: chmod g-w {folder}".
[[nodiscard]] std::optional<FolderRefusal> folder_refusal(const std::filesystem::path& folder,
                                                          const Attributes& attributes, FolderPlace place,
                                                          const FolderViewer& viewer);

}  // namespace launcher::platform
