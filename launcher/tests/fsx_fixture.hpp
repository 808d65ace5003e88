#pragma once
// The fixture of the fsx tests: a client folder and a folder outside it in a fresh temporary folder,
// finished downloads to install, and snapshots that show that nothing outside changed.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/fsx.hpp"
#include "fs_fixture.hpp"
#include "platform/fs.hpp"
#include "release_manifest/digest.hpp"
#include "test_kit/release_keys.hpp"

namespace launcher::fsx {

class FsxTest : public ::testing::Test {
 protected:
  std::filesystem::path root() const { return dir_.path() / "client"; }
  std::filesystem::path outside() const { return dir_.path() / "outside"; }
  void SetUp() override {
    std::filesystem::create_directories(root());
    std::filesystem::create_directories(outside());
  }
  // A finished download to install.
  std::filesystem::path download(const std::string& content) {
    const std::filesystem::path path = dir_.path() / ("dl-" + std::to_string(counter_++));
    launcher::testing::write_file(path, content);
    return path;
  }

  launcher::testing::TempDir dir_;
  int counter_ = 0;
};

// What a folder holds, name → content (folders and links by kind), to show that nothing changed.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink())
      out[name] = "link";
    else if (entry.is_directory())
      out[name] = "folder";
    else
      out[name] = launcher::testing::read_file(entry.path());
  }
  return out;
}

using tsm::testing::digest_of;

// open_partial() of `sha256` in `<state>/downloads`, that folder opened as a run opens it.
inline std::expected<Partial, IoError> open_partial_in(const std::filesystem::path& state,
                                                       const release_manifest::Sha256& sha256, bool fresh,
                                                       platform::FileMode mode = 0644) {
  auto folder = open_downloads_dir(state);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return open_partial(std::make_shared<const platform::Dir>(std::move(*folder)), sha256, fresh, mode);
}

// The finished download at `source` (a regular file, opened without following a link) as the Partial
// that install_file() moves.
inline std::expected<Partial, IoError> partial_of(const std::filesystem::path& source) {
  auto folder = platform::Dir::open(source.parent_path());
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string name = platform::path_text(source.filename());
  auto file = folder->open_regular(name);
  if (!file) return std::unexpected(std::move(file.error()));
  return Partial{std::make_shared<const platform::Dir>(std::move(*folder)), name, std::move(*file)};
}

// install_file() as a run calls it, below the root `root` opened by path (a link to the root itself
// followed), of the finished download at `source`; Io on the root or the source when either cannot be
// opened.
inline std::expected<std::filesystem::path, FsxError> install_from(const std::filesystem::path& root,
                                                                   std::string_view rel,
                                                                   const std::filesystem::path& source,
                                                                   bool exec = false) {
  auto folder = platform::Dir::open(root);
  if (!folder) return std::unexpected(FsxError{FsxError::Io{root, std::move(folder.error())}});
  auto partial = partial_of(source);
  if (!partial) return std::unexpected(FsxError{FsxError::Io{source, std::move(partial.error())}});
  InstallFolders folders(*folder);
  return install_file(folders, rel, *partial, exec);
}

}  // namespace launcher::fsx
