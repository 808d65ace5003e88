#pragma once
// The fixture of the fsx tests: a client folder and a folder outside it in a fresh temporary folder,
// finished downloads to install, and snapshots that show that nothing outside changed.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "engine/fsx.hpp"
#include "fs_fixture.hpp"
#include "release_manifest/digest.hpp"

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

inline release_manifest::Sha256 digest_of(std::uint8_t fill) {
  release_manifest::Sha256 digest{};
  digest.fill(fill);
  return digest;
}

}  // namespace launcher::fsx
