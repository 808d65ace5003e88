#pragma once
// plan: what bringing an installation in step with a release would do, built from the release, what the
// scan found for each of its files and the stored manifests of earlier releases. Pure functions over
// values.

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "release_manifest/digest.hpp"
#include "release_manifest/manifest.hpp"

namespace launcher::plan {

using release_manifest::Sha256;
using release_manifest::manifest::FileEntry;
using release_manifest::manifest::Manifest;

// What the scan found for one file of the release; variants in this order.
struct LocalState {
  struct Missing {  // nothing exists at the file's path
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  struct WrongSize {  // a regular file of another size than the manifest's
    std::uint64_t size = 0;
    friend bool operator==(const WrongSize&, const WrongSize&) = default;
  };
  struct Present {  // a regular file of the manifest's size, with its SHA-256 (from the index or computed)
    Sha256 sha256{};
    // The release marks the file exec and its mode lacks execute bits that an install gives (never on
    // Windows, which keeps no such bits).
    bool exec_lost = false;
    friend bool operator==(const Present&, const Present&) = default;
  };
  struct Unusable {  // could not be checked safely, is no regular file, or could not be read
    std::string reason;
    friend bool operator==(const Unusable&, const Unusable&) = default;
  };

  std::variant<Missing, WrongSize, Present, Unusable> value;
  friend bool operator==(const LocalState&, const LocalState&) = default;
};

struct Plan {
  std::vector<FileEntry> downloads;  // copies of the release's entries to fetch, in manifest order
  // Paths that a stored manifest lists and no release path matches without regard to ASCII case, as the
  // stored manifest spells them, ascending byte-wise, each spelling once.
  std::vector<std::string> removals;
  std::uint64_t unchanged = 0;       // release files already in place
  std::uint64_t download_bytes = 0;  // sum of the download sizes, saturating at the largest u64
  // The install paths of the files in place (counted in `unchanged`) that lost their execute bits, in
  // manifest order: every run but a check gives the bits back, without a download.
  std::vector<std::string> exec_repairs;
  friend bool operator==(const Plan&, const Plan&) = default;
};

// The plan for `release`. `states` must hold exactly one state per release file, in order (the scan's
// result for that list); a mismatch is a programming error that stops the program with the message
// "one local state per file". `stored` lists the stored manifests (installed, then pending), each
// non-null. Reads nothing on disk.
[[nodiscard]] Plan build_plan(const Manifest& release, std::span<const LocalState> states,
                              std::span<const Manifest* const> stored);

// The partial download names of `downloads`: "<64 hex digits>.part", one per distinct digest.
[[nodiscard]] std::set<std::string> partial_names(std::span<const FileEntry> downloads);

// The paths of `files` with the ASCII letters A-Z lowered; every other byte kept.
[[nodiscard]] std::unordered_set<std::string> lowercase_path_set(std::span<const FileEntry> files);

// The removals that stand in the way of installing `install_path`: those that name one of its ancestor
// folders or lie under it, compared component-wise without regard to ASCII case. A file that becomes a
// folder (or the reverse) between releases can only be installed once these are removed. In the order
// of `removals`.
[[nodiscard]] std::vector<std::string> removals_in_the_way(std::span<const std::string> removals,
                                                           std::string_view install_path);

}  // namespace launcher::plan
