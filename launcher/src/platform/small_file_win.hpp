#pragma once
// The Windows side of the private-file rule of small_file.hpp: the rule applied to the owner and writers
// that an access list gives (acl_win.hpp). Only the Windows side of the platform layer and Windows tests
// include this header.

#include <filesystem>
#include <optional>

#include "platform/acl_win.hpp"
#include "platform/io_error.hpp"

namespace launcher::platform {

// Why the opened file `path`, whose owner and writers are `facts`, may not be read; nothing when it may.
// It must belong to this user, the Administrators or the system (SYSTEM, TrustedInstaller), and its
// access list may let no other account write it (acl::facts_of()). Refusals:
//  - another owner: EPERM, "owned by {owner}, not by you, the Administrators or the system";
//  - writable by others: EPERM, "others may change it ({groups} may write); run: {command}",
//    {command} being acl::mend_writers_command() of `path`. Pure.
[[nodiscard]] std::optional<IoError> private_file_refusal(const std::filesystem::path& path,
                                                          const acl::SecurityFacts& facts);

}  // namespace launcher::platform
