#include "platform/trust.hpp"

#include <algorithm>

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using acl::Grant;
using acl::OwnerKind;
using acl::SecurityFacts;

FolderRefusal owner_refusal(const fs::path& folder, const SecurityFacts& facts, std::string_view user) {
  const std::string name = display(folder);
  return {"unsafe owner of " + name,
          "it belongs to " + facts.owner_name + ", not to " + std::string(user) +
              " running the launcher; run as administrator: " + acl::mend_owner_command(folder, user)};
}

FolderRefusal write_refusal(const fs::path& folder, const SecurityFacts& facts, FolderPlace place, bool entries_only) {
  std::string shared;
  if (entries_only) {
    shared = place == FolderPlace::Own
                 ? "; creating entries alone is too much for the launcher's own folders"
                 : "; only the Administrators or the system may let others create entries in a folder";
  }
  return {"unsafe permissions on " + display(folder),
          "other users may write to it (owner " + facts.owner_name + "; " + acl::writer_names(facts.writers) +
              " may write)" + shared + "; run: " + acl::mend_writers_command(folder, facts.writers, true)};
}

}  // namespace

std::optional<FolderRefusal> folder_refusal(const fs::path& folder, const SecurityFacts& facts, FolderPlace place,
                                            std::string_view user) {
  if (facts.owner == OwnerKind::Other) return owner_refusal(folder, facts, user);
  if (facts.writers.empty()) return std::nullopt;
  const bool entries_only = std::all_of(facts.writers.begin(), facts.writers.end(),
                                        [](const acl::Writer& w) { return w.grant == Grant::AddEntries; });
  const bool the_systems = facts.owner == OwnerKind::Administrators || facts.owner == OwnerKind::System;
  if (place == FolderPlace::Above && entries_only && the_systems) return std::nullopt;
  return write_refusal(folder, facts, place, entries_only);
}

std::optional<FolderRefusal> check_folder(const Dir& folder, FolderPlace place) {
  const auto facts = acl::read_facts(folder.native());
  if (!facts) return FolderRefusal{"cannot check " + display(folder.path()), facts.error().message()};
  return folder_refusal(folder.path(), *facts, place, acl::user_name());
}

std::optional<FolderRefusal> check_folder(const fs::path& folder, FolderPlace place) {
  const auto opened = acl::open_folder_for_facts(folder);
  if (!opened) return std::nullopt;
  const auto facts = acl::read_facts(opened->native());
  if (!facts) return FolderRefusal{"cannot check " + display(folder), facts.error().message()};
  return folder_refusal(folder, *facts, place, acl::user_name());
}

std::optional<FolderRefusal> check_folders_above(const fs::path& folder) {
  const std::string user = acl::user_name();
  for (const fs::path& above : folders_above(folder)) {
    const auto opened = acl::open_folder_for_facts(above);
    if (!opened) continue;
    const auto facts = acl::read_facts(opened->native());
    if (!facts) continue;
    if (auto refusal = folder_refusal(above, *facts, FolderPlace::Above, user)) return refusal;
  }
  return std::nullopt;
}

}  // namespace launcher::platform
