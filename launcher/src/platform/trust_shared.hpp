#pragma once
// What the walk of open_trusted_folder() (trust.cpp) asks of each system's side (trust_posix.cpp,
// trust_win.cpp); internal to the platform layer.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "platform/trust.hpp"

namespace launcher::platform::trust_shared {

// Where the names of a path start.
enum class Start : std::uint8_t {
  Root,       // at `root`, opened anew
  DriveRoot,  // at the root the walk is on (Windows: "\x", the current drive's)
  Here,       // at the folder the walk is in (a link's relative target: the folder that holds it)
};

struct PathParts {
  Start start = Start::Here;
  std::filesystem::path root;      // with Start::Root: "/", "C:\", "\\server\share\" or "\\?\Volume{...}\"
  std::vector<std::string> names;  // as Dir takes them (path_text()), without empty names and "."
  friend bool operator==(const PathParts&, const PathParts&) = default;
};

// `path` split into its start and its names. POSIX: a path that starts with "/" starts at the Root "/".
// Windows, "/" and "\" alike: "C:\x" (or "C:x") at the Root "C:\"; "\\server\share\x" at the Root
// "\\server\share\"; the "\\?\" and "\??\" forms as their DOS form (reparse::dos_form()), a volume's
// "\\?\Volume{...}\x" at the Root "\\?\Volume{...}\"; "\x" at the DriveRoot. Anything else starts Here.
// Pure.
[[nodiscard]] PathParts split_path(const std::filesystem::path& path);

// The target of the link `link` (Dir::open_entry() of `name` in `holder`) when its owner is the user
// or root (Windows: the user, the Administrators or the system); else its refusal, or "cannot check"
// when its owner or its target cannot be read (see open_trusted_folder()). Shared (trust.cpp).
[[nodiscard]] std::expected<std::filesystem::path, FolderRefusal> followed_link(const Dir& holder,
                                                                                std::string_view name,
                                                                                const File& link);
// The system's side of followed_link(): the refusal of the link `link`, named `shown`, when its owner
// is not one whose links are followed, or "cannot check" when its owner cannot be read; else nothing.
[[nodiscard]] std::optional<FolderRefusal> check_link_owner(const std::filesystem::path& shown, const File& link);

// "cannot check {path}" with the text of `error`.
[[nodiscard]] FolderRefusal cannot_check(const std::filesystem::path& path, const IoError& error);

}  // namespace launcher::platform::trust_shared
