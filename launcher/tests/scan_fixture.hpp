#pragma once
// The fixture of the scan tests: a client folder with files of fixed modification times, their
// manifest entries, and the progress calls of a scan.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/scan.hpp"
#include "fs_fixture.hpp"
#include "manifest_fixture.hpp"
#include "release_manifest/digest.hpp"

namespace launcher::scan {

using Call = std::tuple<std::uint64_t, std::uint64_t, std::string>;

class ScanTest : public ::testing::Test {
 protected:
  using FileEntry = release_manifest::manifest::FileEntry;

  std::filesystem::path client() const { return dir_.path() / "client"; }
  void SetUp() override { std::filesystem::create_directories(client()); }

  // A file under client with `content` and a fixed modification time; its manifest entry.
  FileEntry put(const std::string& rel, const std::string& content, std::int64_t sec = 1733932800) {
    launcher::testing::write_file(client() / rel, content);
    launcher::testing::set_mtime(client() / rel, sec, 123456700);
    return launcher::testing::file_entry(rel, content.size(), release_manifest::digest::sha256_bytes(content));
  }

  std::vector<LocalState> scan(const std::vector<FileEntry>& files, bool verify = false) {
    calls_.clear();
    const auto record = [this](std::uint64_t done, std::uint64_t total, std::string_view path) {
      calls_.emplace_back(done, total, std::string(path));
    };
    return scan_files(client(), files, index_, verify, record);
  }

  launcher::testing::TempDir dir_;
  state::HashIndex index_;
  std::vector<Call> calls_;
};

}  // namespace launcher::scan
