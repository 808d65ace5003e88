#pragma once
// A TLS front for the plain test servers: it listens on 127.0.0.1 on a free port, takes TLS with a
// leaf for 127.0.0.1 and localhost signed by the development root, and passes the plain bytes of each
// connection to and from a server on 127.0.0.1. So a scripted HTTP server answers https URLs too.
//
// Bounded in time: every wait is short, it stops by itself after its lifetime, and the destructor
// stops it and joins every thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_net/sockets.hpp"

namespace tls_server {

class TlsFront {
 public:
  // Starts passing connections to 127.0.0.1:`backend_port`; fails with a readable reason.
  [[nodiscard]] static std::expected<std::unique_ptr<TlsFront>, std::string> start(
      std::uint16_t backend_port, std::chrono::milliseconds lifetime = tsm::testing::net::kServerLifetime);

  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;
  ~TlsFront();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:{port}" followed by `path`.
  [[nodiscard]] std::string url(std::string_view path = "") const;

  // Stops accepting, ends every connection and joins every thread. Idempotent.
  void stop();

  struct Context;

 private:
  TlsFront() = default;
  void accept_loop();
  void serve(tsm::testing::net::Socket client);

  std::shared_ptr<Context> context_;
  std::uint16_t backend_port_ = 0;
  std::uint16_t port_ = 0;
  tsm::testing::net::Socket listener_;
  std::chrono::steady_clock::time_point end_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace tls_server
