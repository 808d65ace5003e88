/*
 * Builds an update plan by comparing each release file's scanned state with its manifest digest,
 * which yields the downloads and exec repairs. It then finds the stored-manifest paths the release
 * no longer has by comparing lowered paths. Helpers give digest-keyed partial names and the
 * removals that are an ancestor or descendant of an install path.
 */
#include "engine/plan.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "text_util/ascii.hpp"
#include "text_util/number.hpp"

namespace launcher::plan {
namespace {

// Whether `inner` lies under the folder `outer` (both already lowered): `outer` + "/" begins `inner`.
bool lies_under(std::string_view inner, std::string_view outer) {
  // The byte at outer.size() must be '/', so "a/bc" is not under "a/b" and equal paths are not
  // under each other; inner "a/b/c" with outer "a/b" has size 5 > 3, '/' at index 3, and a
  // matching prefix.
  return inner.size() > outer.size() && inner[outer.size()] == '/' && inner.starts_with(outer);
}

}  // namespace

std::unordered_set<std::string> lowercase_path_set(std::span<const FileEntry> files) {
  std::unordered_set<std::string> out;
  out.reserve(files.size());
  for (const auto& entry : files) out.insert(text_util::to_lower(entry.path));
  return out;
}

Plan build_plan(const Manifest& release, std::span<const LocalState> states, std::span<const Manifest* const> stored) {
  if (states.size() != release.files.size()) {
    std::fputs("one local state per file\n", stderr);
    std::abort();
  }
  Plan plan;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const FileEntry& entry = release.files[i];
    const auto* present = std::get_if<LocalState::Present>(&states[i].value);
    // Only a present file with the manifest's digest counts as in place; Missing, WrongSize,
    // Unusable and a digest mismatch all become downloads.
    if (present != nullptr && present->sha256 == entry.sha256) {
      ++plan.unchanged;
      if (present->exec_lost) plan.exec_repairs.push_back(entry.path);
      continue;
    }
    plan.downloads.push_back(entry);
    plan.download_bytes = text_util::saturating_add(plan.download_bytes, entry.size);
  }

  const auto lowered = lowercase_path_set(release.files);
  std::set<std::string> removals;
  for (const Manifest* manifest : stored) {
    for (const auto& entry : manifest->files) {
      // The set keeps a path listed by both the installed and pending manifests once, sorted; a
      // stored path that differs from a release path only in ASCII case is not removed.
      if (!lowered.contains(text_util::to_lower(entry.path))) removals.insert(entry.path);
    }
  }
  plan.removals.assign(removals.begin(), removals.end());
  return plan;
}

std::set<std::string> partial_names(std::span<const FileEntry> downloads) {
  std::set<std::string> out;
  // Entries with the same digest share one partial name, so identical content is fetched into one
  // file name.
  for (const auto& entry : downloads) out.insert(release_manifest::digest::to_hex(entry.sha256) + ".part");
  return out;
}

std::vector<std::string> removals_in_the_way(std::span<const std::string> removals, std::string_view install_path) {
  const std::string target = text_util::to_lower(install_path);
  std::vector<std::string> out;
  for (const auto& removal : removals) {
    const std::string lowered = text_util::to_lower(removal);
    // Both directions count: with removal "Data", "data/x.bin" lies under it (an old folder in the
    // way); with removal "a/b/c" and install path "a/b", the removal lies under the new file's
    // path.
    if (lies_under(target, lowered) || lies_under(lowered, target)) out.push_back(removal);
  }
  return out;
}

}  // namespace launcher::plan
