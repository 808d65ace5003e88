#pragma once
// A real nginx serving a folder on 127.0.0.1 for tests: its own temporary configuration, a free port,
// an access log that records the connection of each request. Stopped when the value goes away.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tsm_test {

struct AccessLogEntry {
  std::string method;
  std::string uri;
  int status = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t connection = 0;           // nginx's connection serial number
  std::uint64_t connection_requests = 0;  // requests made so far on that connection
  std::string range;                      // the request's Range header, or "-"
};

class NginxServer {
 public:
  // Starts nginx serving `root` (read-only, no directory listings), each response at most
  // `limit_rate` bytes a second (0: as fast as it can). Fails with a readable reason when nginx is not
  // installed or does not answer within a few seconds.
  [[nodiscard]] static std::expected<NginxServer, std::string> start(const std::filesystem::path& root,
                                                                     std::uint16_t port = 0,
                                                                     std::uint64_t limit_rate = 0);

  NginxServer(NginxServer&& other) noexcept;
  NginxServer& operator=(NginxServer&& other) noexcept;
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;
  ~NginxServer();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string base_url() const;
  // Stops the server (a later start() on the same port serves again, for resumption tests).
  void stop();
  [[nodiscard]] std::vector<AccessLogEntry> access_log() const;

 private:
  NginxServer() = default;
  std::filesystem::path work_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tsm_test
