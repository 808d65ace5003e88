#include "engine/scan.hpp"

#include <string>
#include <utility>

#include "engine/fsx.hpp"
#include "platform/fs.hpp"
#include "release_manifest/digest.hpp"

namespace launcher::scan {
namespace {

namespace fs = std::filesystem;

LocalState unusable(std::string reason) { return LocalState{LocalState::Unusable{std::move(reason)}}; }

LocalState scan_one(const fs::path& client, const release_manifest::manifest::FileEntry& file,
                    state::HashIndex& index, bool verify) {
  auto resolved = fsx::resolve_existing(client, file.path);
  if (!resolved) return unusable(resolved.error().message());

  auto attributes = platform::read_attributes(*resolved);
  if (!attributes) {
    if (platform::is_not_found(attributes.error())) {
      index.entries.erase(file.path);
      return LocalState{LocalState::Missing{}};
    }
    return unusable(attributes.error().message());
  }
  if (!attributes->is_regular()) return unusable(std::string(kNotARegularFile));
  if (attributes->size != file.size) return LocalState{LocalState::WrongSize{attributes->size}};

  const state::MtimeNs mtime = state::mtime_ns(*attributes);
  if (!verify && mtime != 0) {
    const auto cached = index.entries.find(file.path);
    if (cached != index.entries.end() && cached->second.size == attributes->size &&
        cached->second.mtime_ns == mtime) {
      return LocalState{LocalState::Present{cached->second.sha256}};
    }
  }

  auto opened = platform::File::open_regular(*resolved);
  if (!opened) return unusable(opened.error().message());
  auto digest = release_manifest::digest::sha256_file(opened->release());
  if (!digest) return unusable(platform::IoError(digest.error()).message());
  index.entries.insert_or_assign(file.path,
                                 state::IndexEntry{.size = digest->size, .mtime_ns = mtime, .sha256 = digest->sha256});
  return LocalState{LocalState::Present{digest->sha256}};
}

}  // namespace

std::vector<LocalState> scan_files(const fs::path& client, std::span<const release_manifest::manifest::FileEntry> files,
                                   state::HashIndex& index, bool verify, const ScanProgress& progress) {
  const std::uint64_t total = files.size();
  std::vector<LocalState> states;
  states.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (progress) progress(i, total, files[i].path);
    states.push_back(scan_one(client, files[i], index, verify));
  }
  if (progress) progress(total, total, {});
  return states;
}

bool still_present(const fs::path& client, std::string_view rel) {
  auto resolved = fsx::resolve_existing(client, rel);
  return resolved && platform::read_attributes(*resolved).has_value();
}

std::vector<std::string> present_removals(std::span<const std::string> removals, const std::filesystem::path& client) {
  std::vector<std::string> out;
  for (const auto& path : removals) {
    if (still_present(client, path)) out.push_back(path);
  }
  return out;
}

}  // namespace launcher::scan
