#include "platform/trust.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "platform/trust_posix.hpp"
#include "platform/trust_shared.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using trust_shared::cannot_check;
using trust_shared::PathParts;
using trust_shared::Start;

// Room for one entry of the user or group database.
constexpr std::size_t kDatabaseBuffer = 16 * 1024;

// `text` in single quotes for a POSIX shell, each single quote inside written as '\''.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

// How a player mends an entry of another owner: root gives it to the player with `chown_options`. Root
// itself, who would take it away from its owner so, is told to run the launcher as that owner.
std::string owner_mend(const std::string& name, uid_t owner, uid_t user, std::string_view chown_options) {
  if (user == 0) return "run the launcher as the owner (user " + std::to_string(owner) + ") instead";
  return "run as root: chown " + std::string(chown_options) + std::to_string(user) + " " + shell_quoted(name);
}

FolderRefusal owner_refusal(const std::string& name, const Attributes& attributes, uid_t user) {
  return {"unsafe owner of " + name, "it belongs to user " + std::to_string(attributes.owner) + " (mode " +
                                         mode_text(attributes.mode) + "), not to user " + std::to_string(user) +
                                         " running the launcher; " + owner_mend(name, attributes.owner, user, "")};
}

FolderRefusal link_owner_refusal(const std::string& name, uid_t owner, uid_t user) {
  return {"unsafe owner of " + name, "it is a link of user " + std::to_string(owner) + ", not of user " +
                                         std::to_string(user) + " running the launcher or of root; " +
                                         owner_mend(name, owner, user, "-h ")};
}

// Only the group may write, and that group is the viewer's own private group.
bool private_group_writes(const Attributes& attributes, const FolderViewer& viewer) {
  return (attributes.mode & S_IWOTH) == 0 && viewer.private_group && attributes.group == *viewer.private_group;
}

FolderRefusal write_refusal(const std::string& name, const Attributes& attributes, FolderPlace place,
                            const FolderViewer& viewer) {
  const std::string facts = "(owner " + std::to_string(attributes.owner) + ", mode " + mode_text(attributes.mode) + ")";
  if (private_group_writes(attributes, viewer)) {
    return {"unsafe permissions on " + name,
            "its group " + viewer.private_group_name + " may write to it " + facts +
                "; that is your own private group, but the launcher refuses a folder that any group may "
                "write; run: chmod g-w " +
                shell_quoted(name)};
  }
  std::string sticky;
  if ((attributes.mode & S_ISVTX) != 0) {
    sticky = place == FolderPlace::Own ? "; the sticky bit is not enough for the launcher's own folders"
                                       : "; only root may share a folder with the sticky bit";
  }
  return {"unsafe permissions on " + name,
          "other users may write to it " + facts + sticky + "; run: chmod go-w " + shell_quoted(name)};
}

// The group database's name of `group`, with whether anyone but `user_name` is listed as its member.
struct GroupFacts {
  std::string name;
  bool other_members = false;
};

std::optional<GroupFacts> group_facts(gid_t group, std::string_view user_name) {
  std::vector<char> buffer(kDatabaseBuffer);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  GroupFacts facts{found->gr_name, false};
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (user_name != *member) facts.other_members = true;
  }
  return facts;
}

// The viewer `user`, its private group read from the user and group databases.
FolderViewer read_viewer(uid_t user) {
  FolderViewer viewer{.user = user, .private_group = std::nullopt, .private_group_name = {}};
  std::vector<char> buffer(kDatabaseBuffer);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(viewer.user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return viewer;
  }
  const std::string user_name = found->pw_name;
  const gid_t primary = found->pw_gid;
  const auto group = group_facts(primary, user_name);
  if (group && group->name == user_name && !group->other_members) {
    viewer.private_group = primary;
    viewer.private_group_name = group->name;
  }
  return viewer;
}

}  // namespace

FolderViewer this_user() {
  // The databases are read once per thread and user (a forked child that changed its user reads them
  // again).
  thread_local std::optional<FolderViewer> cached;
  const uid_t user = effective_uid();
  if (!cached || cached->user != user) cached = read_viewer(user);
  return *cached;
}

std::optional<FolderRefusal> folder_refusal(const fs::path& folder, const Attributes& attributes, FolderPlace place,
                                            const FolderViewer& viewer) {
  if (attributes.kind != FileKind::Folder) return std::nullopt;
  const std::string name = display(folder);
  const bool owner_ok = attributes.owner == viewer.user || (place == FolderPlace::Above && attributes.owner == 0);
  if (!owner_ok) return owner_refusal(name, attributes, viewer.user);
  if ((attributes.mode & (S_IWGRP | S_IWOTH)) == 0) return std::nullopt;
  const bool shared_by_root = place == FolderPlace::Above && attributes.owner == 0 && (attributes.mode & S_ISVTX) != 0;
  if (shared_by_root) return std::nullopt;
  return write_refusal(name, attributes, place, viewer);
}

std::optional<FolderRefusal> check_folder(const Dir& folder, FolderPlace place) {
  const auto attributes = folder.own_attributes();
  if (!attributes) return cannot_check(folder.path(), attributes.error());
  return folder_refusal(folder.path(), *attributes, place, this_user());
}

std::optional<FolderRefusal> check_folder(const fs::path& folder, FolderPlace place) {
  const auto attributes = read_attributes(folder);
  if (!attributes) return std::nullopt;
  return folder_refusal(folder, *attributes, place, this_user());
}

std::optional<FolderRefusal> own_file_refusal(const fs::path& shown, const File& file) {
  const auto attributes = file.attributes();
  if (!attributes) return cannot_check(shown, attributes.error());
  const uid_t user = current_user();
  if (attributes->owner != user) return owner_refusal(display(shown), *attributes, user);
  return std::nullopt;
}

namespace trust_shared {

PathParts split_path(const fs::path& path) {
  const std::string& text = path.native();
  PathParts parts;
  if (text.starts_with('/')) {
    parts.start = Start::Root;
    parts.root = "/";
  }
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('/', at), text.size());
    const std::string_view name(text.data() + at, end - at);
    if (!name.empty() && name != ".") parts.names.emplace_back(name);
    at = end + 1;
  }
  return parts;
}

std::optional<FolderRefusal> check_link_owner(const fs::path& shown, const File& link) {
  const auto attributes = link.attributes();
  if (!attributes) return cannot_check(shown, attributes.error());
  const uid_t user = this_user().user;
  if (attributes->owner != user && attributes->owner != 0) {
    return link_owner_refusal(display(shown), attributes->owner, user);
  }
  return std::nullopt;
}

}  // namespace trust_shared

}  // namespace launcher::platform
