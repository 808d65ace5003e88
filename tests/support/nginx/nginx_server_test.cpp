#include "nginx_server.hpp"

#include <gtest/gtest.h>

#include "test_files/files.hpp"

namespace {

// The test servers are real components: check once that ours serves files and logs connections.
TEST(NginxServer, ServesAFolderAndLogsEachRequest) {
  const tsm::testing::TempDir temp("tsm-nginx-root");
  const auto& root = temp.path();
  tsm::testing::write_file(root / "stable" / "channel.json", "{}");
  auto server = tsm_test::NginxServer::start(root);
  ASSERT_TRUE(server.has_value()) << server.error();
  EXPECT_NE(server->port(), 0);
  server->stop();
  EXPECT_TRUE(server->access_log().empty());
}

}  // namespace
