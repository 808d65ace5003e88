// The update run against a real nginx serving a release published by the release tool.
#include <set>

#include <gtest/gtest.h>

#include "nginx_server.hpp"
#include "update_fixture.hpp"

namespace launcher::testing {
namespace {

using updater::UpdateOutcome;

class NginxUpdateTest : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    big_.resize(20 << 20);
    for (std::size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>((i * 131) ^ (i >> 12));
    www_ = publish({{"game.exe", "game"}, {"data/big.pak", big_}, {"data/small.txt", "small"}});
  }
  std::string big_;
  fs::path www_;
  std::atomic<bool> cancel_{false};
};

TEST_F(NginxUpdateTest, FreshInstallReusesConnections) {
  auto server = tsm_test::NginxServer::start(www_);
  if (!server) GTEST_SKIP() << server.error();
  Recorder recorder;
  auto result = updater::start_update(options(server->base_url()), recorder.sink(), cancel_);
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  EXPECT_TRUE(std::holds_alternative<UpdateOutcome::Updated>(result->value));
  EXPECT_EQ(read_text(install_ / "client/data/big.pak"), big_);
  EXPECT_EQ(read_text(install_ / "client/game.exe"), "game");

  const auto log = server->access_log();
  std::set<std::uint64_t> connections;
  std::uint64_t most = 0;
  for (const auto& entry : log) {
    EXPECT_LT(entry.status, 300) << entry.uri;
    connections.insert(entry.connection);
    most = std::max(most, entry.connection_requests);
  }
  // 3 documents, 3 range requests of the big file and 2 small files on far fewer connections.
  EXPECT_GE(log.size(), 8u);
  EXPECT_LT(connections.size(), log.size());
  EXPECT_GE(most, 3u);
}

TEST_F(NginxUpdateTest, ResumesAfterTheServerStoppedMidFile) {
  auto server = tsm_test::NginxServer::start(www_);
  if (!server) GTEST_SKIP() << server.error();
  const std::uint16_t port = server->port();
  const std::string url = server->base_url();
  bool stopped = false;
  auto result = updater::start_update(
      options(url),
      [&](updater::UpdateEvent e) {
        if (!stopped && std::holds_alternative<updater::UpdateEvent::Progress>(e.value)) {
          const auto& p = std::get<updater::UpdateEvent::Progress>(e.value);
          if (p.file_size == big_.size() && p.file_done > 0) {
            server->stop();
            stopped = true;
          }
        }
      },
      cancel_);
  ASSERT_TRUE(stopped);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<updater::UpdateError::Download>(result.error().value)) << result.error().fmt();
  const fs::path part = install_ / ".launcher/downloads" / (sha_hex(big_) + ".part");
  ASSERT_TRUE(fs::exists(part));
  const auto kept = fs::file_size(part);
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, big_.size());

  auto again = tsm_test::NginxServer::start(www_, port);
  ASSERT_TRUE(again.has_value()) << again.error();
  Recorder recorder;
  result = updater::start_update(options(url), recorder.sink(), cancel_);
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  EXPECT_EQ(read_text(install_ / "client/data/big.pak"), big_);
  bool resumed = false;
  for (const auto& entry : again->access_log()) {
    if (entry.uri.find(sha_hex(big_)) == std::string::npos) continue;
    EXPECT_NE(entry.range.rfind("bytes=0-", 0), 0u) << entry.range;
    resumed = resumed || entry.range != "-";
  }
  EXPECT_TRUE(resumed);
}

}  // namespace
}  // namespace launcher::testing
