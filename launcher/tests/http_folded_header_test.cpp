// A response that begins with a folded header line, after an earlier request of the same agent.
// libcurl 7.88 keeps a dangling pointer to the previous response's last header in a handle that is
// used again and follows it for such a line; the client must answer with an error or the body, and
// never touch freed memory (the sanitizer build turns that into a failure of this test).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/http.hpp"
#include "test_files/files.hpp"

namespace launcher::http {
namespace {

using namespace std::chrono_literals;

// Answers the n-th connection with answers[n] (the last one repeats) once its request head has
// arrived, then closes it; bounded by receive and send time-outs.
class RawServer {
 public:
  explicit RawServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void serve() {
    for (std::size_t n = 0;; ++n) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      const timeval limit{.tv_sec = 2, .tv_usec = 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      std::string head;
      std::array<char, 4096> buffer{};
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(connection, buffer.data(), buffer.size(), 0);
        if (got <= 0) break;
        head.append(buffer.data(), static_cast<std::size_t>(got));
      }
      const std::string& answer = answers_[std::min(n, answers_.size() - 1)];
      (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::shutdown(connection, SHUT_WR);
      ::close(connection);
    }
  }

  std::vector<std::string> answers_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

HttpSettings quick_settings() {
  HttpSettings settings;
  settings.connect_timeout = 20s;
  settings.response_timeout = 20s;
  settings.block_time = 20s;
  settings.stall_timeout = 20s;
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
  auto done = download_resumable(agent, server.url("/f"), file, 2, [](std::uint64_t) {}, cancel);
  if (done) {
    EXPECT_EQ(std::filesystem::file_size(file), 2u);
  }
}

}  // namespace
}  // namespace launcher::http
