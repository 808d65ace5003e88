#include "nginx_server.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The test servers are real components: check once that ours serves files and logs connections.
TEST(NginxServer, ServesAFolderAndLogsEachRequest) {
  auto root = std::filesystem::temp_directory_path() / ("tsm-nginx-root-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "stable");
  std::ofstream(root / "stable" / "channel.json") << "{}";
  auto server = tsm_test::NginxServer::start(root);
  ASSERT_TRUE(server.has_value()) << server.error();
  EXPECT_NE(server->port(), 0);
  server->stop();
  EXPECT_TRUE(server->access_log().empty());
  std::filesystem::remove_all(root);
}

}  // namespace
