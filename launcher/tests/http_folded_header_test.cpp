// A response that begins with a folded header line, after an earlier request of the same agent.
// libcurl 7.88 keeps a dangling pointer to the previous response's last header in a handle that is
// used again and follows it for such a line; the client must answer with an error or the body, and
// never touch freed memory (the sanitizer build turns that into a failure of this test).

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/http.hpp"
#include "test_files/files.hpp"
#include "test_net/sockets.hpp"

namespace launcher::http {
namespace {

namespace net = tsm::testing::net;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kIoLimit = 20s;

// Answers the n-th connection with answers[n] (the last one repeats) once its request head has
// arrived, then closes it; bounded by receive and send time-outs as long as the client's, so that an
// answer never goes out before a request that a loaded machine is slow to send (the close would then
// reset the connection under the answer).
class RawServer {
 public:
  explicit RawServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    auto listener = net::listen_on_loopback(net::Family::Ipv4, 0, 8);
    EXPECT_TRUE(listener.has_value()) << listener.error();
    if (listener) listener_ = std::move(*listener);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stopping_ = true;
    thread_.join();
  }

  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port) + path;
  }

 private:
  void serve() {
    for (std::size_t n = 0; !stopping_ && listener_.socket.is_open();) {
      const net::Socket connection = net::accept_within(listener_.socket.handle(), 20ms);
      if (!connection.is_open()) continue;
      net::limit_blocking_io(connection.handle(), kIoLimit);
      std::string head;
      std::array<char, 4096> buffer{};
      while (head.find("\r\n\r\n") == std::string::npos) {
        const net::Transfer got = net::receive_some(connection.handle(), buffer);
        if (got.status != net::Io::Done) break;
        head.append(buffer.data(), got.bytes);
      }
      const std::string& answer = answers_[std::min(n++, answers_.size() - 1)];
      (void)net::send_all(connection.handle(), answer);
      net::shutdown_send(connection.handle());
    }
  }

  std::vector<std::string> answers_;
  net::Listener listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

HttpSettings quick_settings() {
  HttpSettings settings;
  settings.connect_timeout = kIoLimit;
  settings.response_timeout = kIoLimit;
  settings.block_time = kIoLimit;
  settings.stall_timeout = kIoLimit;
  settings.retry_step = 0ms;
  settings.max_retries = 1;
  return settings;
}

const std::string kPlain = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Last: value\r\n\r\nok";
const std::string kFolded = "HTTP/1.1 200 OK\r\n folded: first\r\nContent-Length: 2\r\n\r\nok";

TEST(HttpFoldedHeader, FirstHeaderFoldedAfterAnEarlierResponse) {
  RawServer server({kPlain, kFolded, kPlain, kFolded});
  const HttpAgent agent = build_agent(quick_settings());
  for (int i = 0; i < 4; ++i) {
    auto body = get_bytes(agent, server.url("/doc"), 1024);
    if (body) {
      EXPECT_EQ(std::string(body->begin(), body->end()), "ok");
    }
  }
}

TEST(HttpFoldedHeader, DownloadAfterADocumentWithHeaders) {
  RawServer server({kPlain, kFolded});
  const HttpAgent agent = build_agent(quick_settings());
  auto body = get_bytes(agent, server.url("/doc"), 1024);
  ASSERT_TRUE(body.has_value()) << body.error().message();
  const tsm::testing::TempDir dir("tsm-folded");
  const auto file = dir.path() / "folded_header.part";
  const std::atomic<bool> cancel{false};
  auto done = download_resumable(
      agent, server.url("/f"), file, 2, [](std::uint64_t) {}, cancel);
  if (done) {
    EXPECT_EQ(std::filesystem::file_size(file), 2u);
  }
}

}  // namespace
}  // namespace launcher::http
