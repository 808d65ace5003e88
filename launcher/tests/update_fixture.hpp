#pragma once
// Shared pieces of the update engine's end-to-end tests: releases published by the release tool's
// publish command (in this process) with the development key, served by the scripted test server, run
// on temporary install folders, and the events of a run in a short comparable form.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/update_types.hpp"
#include "engine/updater.hpp"
#include "commands.hpp"
#include "http_server/http_test_server.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/trust.hpp"
#include "test_files/files.hpp"
#include "test_kit/release_keys.hpp"

namespace launcher::testing {

namespace fs = std::filesystem;

// The shared file helpers (test_files/files.hpp) under the names these tests use.
inline std::string read_text(const fs::path& path) { return tsm::testing::read_file(path); }
inline void write_text(const fs::path& path, std::string_view text) { tsm::testing::write_file(path, text); }

inline std::string sha_hex(std::string_view bytes) {
  return release_manifest::digest::to_hex(release_manifest::digest::sha256_bytes(bytes));
}

// Limits far above what a loopback answer takes even on a loaded machine (no test here waits for one
// to pass), short retry pauses, so that a failing test still ends well within its own time limit.
inline http::HttpSettings fast_http() {
  http::HttpSettings s;
  s.connect_timeout = std::chrono::seconds(30);
  s.response_timeout = std::chrono::seconds(30);
  s.block_time = std::chrono::seconds(60);
  s.stall_timeout = std::chrono::seconds(30);
  s.retry_step = std::chrono::milliseconds(10);
  s.max_retries = 2;
  return s;
}

using tsm::testing::dev_keys;

struct PublishArgs {
  std::string version = "1.0.0";
  std::uint64_t sequence = 1;
  std::string published = "2024-01-01T00:00:00Z";
  std::string expires = "2099-01-01T00:00:00Z";
  std::string channel = "stable";
  std::string min_launcher_version = "0.0.0";
  std::optional<std::string> launcher{};  // the launcher executable of the release, with its version
  std::optional<std::string> launcher_version{};
};

// A temporary folder holding install folders, client sources and published patch-server roots.
class UpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("tsm-update");
    root_ = temp_->path();
    install_ = root_ / "install";
  }
  void TearDown() override { temp_.reset(); }

  // Publishes `files` (install path → content) as a release of channel "stable"; gives the www root.
  fs::path publish(const std::map<std::string, std::string>& files, const PublishArgs& args = {}) {
    const fs::path from = root_ / ("src-" + std::to_string(++published_));
    const fs::path www = root_ / ("www-" + std::to_string(published_));
    for (const auto& [path, content] : files) write_text(from / path, content);
    const release_tool::PublishOptions request{.seed_hex = DEV_RELEASE_SEED,
                                               .from = from.string(),
                                               .out = www.string(),
                                               .channel = args.channel,
                                               .version = args.version,
                                               .sequence = args.sequence,
                                               .published = args.published,
                                               .expires = args.expires,
                                               .min_launcher_version = args.min_launcher_version,
                                               .client_exe = std::nullopt,
                                               .launcher = args.launcher,
                                               .launcher_version = args.launcher_version,
                                               .news = std::nullopt,
                                               .created = std::nullopt};
    EXPECT_EQ(release_tool::publish(request), 0) << "publishing " << from.string() << " as " << args.version;
    return www;
  }

  // Serves every file of a published root (documents and files).
  static void serve(tsm::testing::HttpTestServer& server, const fs::path& www) {
    for (const auto& entry : fs::recursive_directory_iterator(www)) {
      if (!entry.is_regular_file()) continue;
      server.set_content("/" + entry.path().lexically_relative(www).generic_string(), read_text(entry.path()));
    }
  }
  // Serves only the three release documents of a published root.
  static void serve_documents(tsm::testing::HttpTestServer& server, const fs::path& www) {
    for (const char* name : {"channel.json", "manifest.json", "manifest.sig"}) {
      server.set_content(std::string("/stable/") + name, read_text(www / "stable" / name));
    }
  }

  updater::UpdateOptions options(const std::string& patch_url,
                                 updater::UpdateMode mode = updater::UpdateMode::Update) const {
    return updater::UpdateOptions{.install_dir = install_,
                                  .patch_url = patch_url,
                                  .channel = "stable",
                                  .trusted_keys = dev_keys(),
                                  .launcher = std::nullopt,
                                  .http = fast_http(),
                                  .self_updated = false,
                                  .mode = mode};
  }

  std::optional<tsm::testing::TempDir> temp_;
  fs::path root_;
  fs::path install_;
  int published_ = 0;
};

// The stage's name in describe(): "checking", "self-updating", "scanning", "downloading", "removing",
// "finishing".
inline std::string_view phase_name(updater::UpdatePhase phase) {
  using P = updater::UpdatePhase;
  switch (phase) {
    case P::Checking: return "checking";
    case P::SelfUpdating: return "self-updating";
    case P::Scanning: return "scanning";
    case P::Downloading: return "downloading";
    case P::Removing: return "removing";
    case P::Finishing: return "finishing";
  }
  return "unknown";
}

// A run's events in a short form; runs of Scan and Progress events are kept once.
inline std::string describe(const updater::UpdateEvent& event) {
  using E = updater::UpdateEvent;
  struct V {
    std::string operator()(const updater::Notice& n) const {
      switch (n.value.index()) {
        case 0: return "notice:starting_over";
        case 1: return "notice:rolled_back:" + std::get<1>(n.value).from + ">" + std::get<1>(n.value).to;
        case 2: return "notice:launcher_updated:" + std::get<2>(n.value).version;
        case 3: return "notice:cannot_remove:" + std::get<3>(n.value).path;
        case 4: return "notice:damaged:" + std::get<4>(n.value).path;
        default: return "notice:other";
      }
    }
    std::string operator()(const E::Stage& s) const { return "stage:" + std::string(phase_name(s.phase)); }
    std::string operator()(const E::Release& r) const { return "release:" + r.manifest->version.to_string(); }
    std::string operator()(const E::Scan&) const { return "scan"; }
    std::string operator()(const E::Plan& p) const {
      return "plan:" + std::to_string(p.files) + "/" + std::to_string(p.bytes) + "/" + std::to_string(p.removals) +
             "/" + std::to_string(p.unchanged);
    }
    std::string operator()(const E::File& f) const { return "file:" + f.path; }
    std::string operator()(const E::Progress&) const { return "progress"; }
    std::string operator()(const E::Installed& i) const { return "installed:" + i.path; }
    std::string operator()(const E::Removed& r) const { return "removed:" + r.path; }
  };
  return std::visit(V{}, event.value);
}

struct Recorder {
  std::vector<updater::UpdateEvent> events;
  updater::ProgressSink sink() {
    return [this](updater::UpdateEvent e) { events.push_back(std::move(e)); };
  }
  [[nodiscard]] std::vector<std::string> summary() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      std::string text = describe(e);
      if ((text == "scan" || text == "progress") && !out.empty() && out.back() == text) continue;
      out.push_back(std::move(text));
    }
    return out;
  }
};

inline std::vector<std::string> file_requests(const tsm::testing::HttpTestServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) {
    if (r.path.find("/files/") != std::string::npos) out.push_back(r.path);
  }
  return out;
}

}  // namespace launcher::testing
