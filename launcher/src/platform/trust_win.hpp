#pragma once
// The Windows side of the folder rules of trust.hpp: the rules applied to the owner and writers that an
// access list gives (acl_win.hpp). Only the Windows side of the platform layer and Windows tests include
// this header.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/acl_win.hpp"
#include "platform/trust.hpp"

namespace launcher::platform {

// The Windows rule of `place` (trust.hpp) applied to a folder whose owner and writers are `facts`,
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

}  // namespace launcher::platform
