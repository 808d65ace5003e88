#pragma once
// Release manifests for the state, scan and plan tests.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "release_manifest/digest.hpp"
#include "release_manifest/manifest.hpp"
#include "test_kit/release_keys.hpp"

namespace launcher::testing {

using release_manifest::Sha256;
using release_manifest::manifest::FileEntry;
using release_manifest::manifest::Manifest;

using tsm::testing::digest_of;

inline FileEntry file_entry(std::string path, std::uint64_t size, Sha256 sha256, bool exec = false) {
  return FileEntry{.path = std::move(path), .size = size, .sha256 = sha256, .exec = exec};
}

// A valid manifest listing `files` (sorted by path by the caller); the first file is the client_exe
// and is marked exec.
inline Manifest manifest_with(std::vector<FileEntry> files) {
  Manifest m;
  m.format = 1;
  m.version = {1, 2, 0};
  m.channel = "stable";
  m.created = "2025-03-01T12:00:00Z";
  if (!files.empty()) {
    files.front().exec = true;
    m.client_exe = files.front().path;
  }
  m.files = std::move(files);
  m.launcher = {.path = "start.exe", .size = 5242880, .sha256 = digest_of(0xcc), .version = {0, 4, 0}};
  m.min_launcher_version = {0, 4, 0};
  return m;
}

// The manifest of the stored-manifest example: a product, two files, one news item with a Russian
// translation.
inline Manifest example_manifest() {
  Manifest m = manifest_with({file_entry("bin/game.exe", 1048576, digest_of(0x11), true),
                              file_entry("data/base.pak", 734003, digest_of(0x22))});
  m.product = "Example";
  release_manifest::manifest::NewsItem item;
  item.date = "2025-03-01";
  item.title = "Patch 1.2";
  item.body = "New map.\nFixes.";
  item.l10n["ru"] = {.title = "Патч 1.2", .body = "Новая карта.\nИсправления."};
  m.news.push_back(std::move(item));
  return m;
}

}  // namespace launcher::testing
