#include "platform/trust.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "platform/reparse.hpp"
#include "platform/system_error_win.hpp"
#include "platform/trust_shared.hpp"
#include "platform/trust_win.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using acl::Grant;
using acl::OwnerKind;
using acl::SecurityFacts;
using trust_shared::cannot_check;
using trust_shared::PathParts;
using trust_shared::Start;

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kNtPrefix = L"\\??\\";

FolderRefusal owner_refusal(const fs::path& folder, const SecurityFacts& facts, std::string_view user) {
  const std::string name = display(folder);
  return {"unsafe owner of " + name,
          "it belongs to " + facts.owner_name + ", not to " + std::string(user) +
              " running the launcher; run as administrator: " + acl::mend_owner_command(folder, user)};
}

FolderRefusal link_owner_refusal(const fs::path& link, const SecurityFacts& facts, std::string_view user) {
  return {"unsafe owner of " + display(link),
          "it is a link of " + facts.owner_name + ", not of " + std::string(user) +
              " running the launcher, the Administrators or the system; run as administrator: " +
              acl::mend_owner_command(link, user) + " /l"};
}

FolderRefusal write_refusal(const fs::path& folder, const SecurityFacts& facts, std::span<const acl::Writer> writers,
                            FolderPlace place, bool entries_only) {
  std::string shared;
  if (entries_only) {
    shared = place == FolderPlace::Own
                 ? "; creating entries alone is too much for the launcher's own folders"
                 : "; only the Administrators or the system may let others create entries in a folder";
  }
  return {"unsafe permissions on " + display(folder), "other users may write to it (owner " + facts.owner_name + "; " +
                                                          acl::writer_names(writers) + " may write)" + shared +
                                                          "; run: " + acl::mend_writers_command(folder, writers, true)};
}

// The writers that the rule of `place` judges: for the launcher's own folders also those to whom the
// folder passes a write right on, since every file and folder made in it would let them write.
std::vector<acl::Writer> judged_writers(const SecurityFacts& facts, FolderPlace place) {
  std::vector<acl::Writer> judged = facts.writers;
  if (place != FolderPlace::Own) return judged;
  for (const acl::Writer& heir : facts.passed_on) {
    const auto known =
        std::find_if(judged.begin(), judged.end(), [&](const acl::Writer& w) { return w.sid == heir.sid; });
    if (known == judged.end()) {
      judged.push_back(heir);
    } else {
      known->grant = Grant::Change;
    }
  }
  return judged;
}

}  // namespace

std::optional<FolderRefusal> folder_refusal(const fs::path& folder, const SecurityFacts& facts, FolderPlace place,
                                            std::string_view user) {
  if (facts.owner == OwnerKind::Other) return owner_refusal(folder, facts, user);
  const std::vector<acl::Writer> writers = judged_writers(facts, place);
  if (writers.empty()) return std::nullopt;
  const bool entries_only =
      std::all_of(writers.begin(), writers.end(), [](const acl::Writer& w) { return w.grant == Grant::AddEntries; });
  const bool the_systems = facts.owner == OwnerKind::Administrators || facts.owner == OwnerKind::System;
  if (place == FolderPlace::Above && entries_only && the_systems) return std::nullopt;
  return write_refusal(folder, facts, writers, place, entries_only);
}

std::optional<FolderRefusal> check_folder(const Dir& folder, FolderPlace place) {
  const auto facts = acl::read_facts(folder.native());
  if (!facts) return cannot_check(folder.path(), facts.error());
  return folder_refusal(folder.path(), *facts, place, acl::user_name());
}

std::optional<FolderRefusal> check_folder(const fs::path& folder, FolderPlace place) {
  const auto opened = acl::open_folder_for_facts(folder);
  if (!opened) return std::nullopt;
  const auto facts = acl::read_facts(opened->native());
  if (!facts) return cannot_check(folder, facts.error());
  return folder_refusal(folder, *facts, place, acl::user_name());
}

std::optional<FolderRefusal> own_file_refusal(const fs::path& shown, const File& file) {
  const auto facts = acl::read_facts(file.native());
  if (!facts) return cannot_check(shown, facts.error());
  if (facts->owner == OwnerKind::Other) return owner_refusal(shown, *facts, acl::user_name());
  return std::nullopt;
}

namespace trust_shared {

PathParts split_path(const fs::path& path) {
  std::wstring text = path.native();
  std::replace(text.begin(), text.end(), L'/', L'\\');
  if (text.starts_with(kLongPrefix) || text.starts_with(kNtPrefix)) {
    const std::u16string dos = reparse::dos_form(u"\\??\\" + std::u16string(text.begin() + 4, text.end()));
    text.assign(dos.begin(), dos.end());
  }
  PathParts parts;
  std::size_t names_at = 0;
  if (text.starts_with(kLongPrefix)) {  // a volume's name: its first name is part of the root
    names_at = std::min(text.find(L'\\', kLongPrefix.size()), text.size());
    parts = {Start::Root, text.substr(0, names_at) + L"\\", {}};
  } else if (text.starts_with(L"\\\\")) {  // a share: "\\server\share"
    const std::size_t server_end = std::min(text.find(L'\\', 2), text.size());
    names_at = std::min(text.find(L'\\', server_end + 1), text.size());
    parts = {Start::Root, text.substr(0, names_at) + L"\\", {}};
  } else if (text.size() >= 2 && text[1] == L':') {
    names_at = 2;
    parts = {Start::Root, text.substr(0, 2) + L"\\", {}};
  } else if (text.starts_with(L'\\')) {
    parts.start = Start::DriveRoot;
  }
  for (std::size_t at = names_at; at <= text.size();) {
    const std::size_t end = std::min(text.find(L'\\', at), text.size());
    const std::wstring_view name(text.data() + at, end - at);
    if (!name.empty() && name != L".") parts.names.push_back(win32::utf8(name));
    at = end + 1;
  }
  return parts;
}

std::optional<FolderRefusal> check_link_owner(const fs::path& shown, const File& link) {
  const auto facts = acl::read_facts(link.native());
  if (!facts) return cannot_check(shown, facts.error());
  if (facts->owner == OwnerKind::Other) return link_owner_refusal(shown, *facts, acl::user_name());
  return std::nullopt;
}

}  // namespace trust_shared

}  // namespace launcher::platform
