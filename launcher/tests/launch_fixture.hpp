#pragma once
// What the game-start tests share: settings, a manifest naming a client_exe, and an install folder
// whose client executable the manifest and the hash index vouch for.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/state.hpp"
#include "manifest_fixture.hpp"
#include "release_manifest/digest.hpp"
#include "startup/config.hpp"
#include "test_files/files.hpp"

namespace launcher::testing {

inline config::Config settings(std::optional<std::string> language) {
  config::Config config = config::Config::defaults();
  config.server = "play.example:7777";
  config.language = std::move(language);
  return config;
}

inline release_manifest::manifest::Manifest manifest(std::string client_exe) {
  release_manifest::manifest::Manifest m = example_manifest();
  m.client_exe = std::move(client_exe);
  return m;
}

// A fresh install folder with the client executable client_exe() holding game() (by default a script
// that writes "ok" to `ran` beside itself), listed by the manifest `release_` with one more file, and a
// hash index that vouches for both, as an update leaves it.
class ClientCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string content = game();
    std::filesystem::remove_all(dir_.path() / "client");
    tsm::testing::write_file(exe(), content);
    std::filesystem::permissions(exe(), std::filesystem::perms::owner_all);
    release_ =
        manifest_with({file_entry(client_exe(), content.size(), release_manifest::digest::sha256_bytes(content), true),
                       file_entry("data/a.pak", 1, digest_of(0x22))});
    state::HashIndex index;
    index.entries[client_exe()] = {.size = content.size(), .mtime_ns = 1, .sha256 = release_.files[0].sha256};
    index.entries["data/a.pak"] = {.size = 1, .mtime_ns = 1, .sha256 = digest_of(0x22)};
    std::filesystem::create_directories(dir_.path() / ".launcher");
    ASSERT_TRUE(state::write_index(index, index_path()).has_value());
  }

  // The client executable's install path and content; a test of another kind of program gives its own.
  [[nodiscard]] virtual std::string client_exe() const { return "bin/game.sh"; }
  [[nodiscard]] virtual std::string game() const { return kGame; }

  [[nodiscard]] std::filesystem::path exe() const { return dir_.path() / "client" / client_exe(); }
  [[nodiscard]] std::filesystem::path index_path() const { return dir_.path() / ".launcher" / "index.json"; }
  [[nodiscard]] std::vector<std::string> indexed() const {
    std::vector<std::string> paths;
    for (const auto& [path, entry] : state::read_index(index_path()).entries) paths.push_back(path);
    return paths;
  }

  // Writes "ok" to `ran` beside itself when it runs; the swapped copy has the same size.
  inline static const std::string kGame = "#!/bin/sh\necho ok > ran\n";
  inline static const std::string kSwapped = "#!/bin/sh\necho no > ran\n";
  tsm::testing::TempDir dir_;
  release_manifest::manifest::Manifest release_;
};

}  // namespace launcher::testing
