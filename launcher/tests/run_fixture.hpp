#pragma once
// The fixture of the update run's end-to-end tests (updater_run_test.cpp, and updater_run_posix_test.cpp
// for what needs POSIX): a scripted test server and the runs of the update engine against it.

#include <atomic>
#include <iterator>
#include <map>
#include <string>

#include "update_fixture.hpp"

namespace launcher::testing {

class RunTest : public UpdateFixture {
 protected:
  using Result = std::expected<updater::UpdateOutcome, updater::UpdateError>;

  Result run(const updater::UpdateOptions& o, Recorder& recorder) {
    return updater::start_update(o, recorder.sink(), cancel_);
  }
  Result run(updater::UpdateMode mode = updater::UpdateMode::Update) {
    recorder_ = {};
    return run(options(server_.url(), mode), recorder_);
  }
  fs::path client(const std::string& rel = "") const { return install_ / "client" / rel; }
  fs::path state(const std::string& rel = "") const { return install_ / ".launcher" / rel; }
  std::size_t downloads_left() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(state("downloads")), fs::directory_iterator()));
  }

  tsm::testing::HttpTestServer server_;
  Recorder recorder_;
  std::atomic<bool> cancel_{false};
};

inline const std::map<std::string, std::string> kRelease1 = {
    {"game.exe", "game one"}, {"data/a.pak", "AAAA"}, {"data/b.pak", "AAAA"}};

}  // namespace launcher::testing
