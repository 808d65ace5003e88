/*
 * Runs a real nginx for tests as a child process. start makes a private temporary folder and
 * writes a configuration into it that puts the pid file, the logs and every temporary path there
 * and serves a given folder on a loopback port. It then spawns nginx and polls until nginx accepts
 * a TCP connection or exits. The value owns that process and that folder: stop ends the process,
 * the destructor also removes the folder, and a move hands both over and leaves the source owning
 * neither. access_log reads the log back in the field order the configuration defines.
 */
#include "nginx_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_kit/wait.hpp"

// Declared for posix_spawn, which passes the test process's environment on to nginx.
extern char** environ;

namespace tsm_test {
namespace {

// A fixed path; start checks that it is executable first, so a missing nginx gives a readable
// reason instead of a spawn failure.
constexpr const char* kNginx = "/usr/sbin/nginx";
// A start takes milliseconds; the bound is for a machine under heavy load.
constexpr std::chrono::seconds kStartLimit{60};
// How long a stop waits for nginx to end on SIGTERM before it kills it.
constexpr std::chrono::seconds kStopLimit{2};

// Gets a free port by binding port 0 on loopback and reading back the port the kernel chose; 0
// when socket, bind or getsockname fails. The socket is closed before nginx binds, so another
// process can take the port in between, which is one reason start retries.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// A blocking connect to the loopback port; it succeeds only once something listens there, which is
// how start tells that nginx is serving.
bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string config_text(const std::filesystem::path& work, const std::filesystem::path& root, std::uint16_t port,
                        std::uint64_t limit_rate) {
  // daemon off and master_process off keep nginx as one foreground process, so the pid from
  // posix_spawn is the one that serves and the one stop signals. The log_format lists its fields
  // in the order access_log reads them, with the quoted Range header last. Every temporary path
  // lies under work, and try_files answers 404 for anything that is not a file under root.
  std::ostringstream c;
  c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
    << "pid " << (work / "nginx.pid").string() << ";\n"
    << "error_log " << (work / "error.log").string() << " warn;\n"
    << "events { worker_connections 256; }\n"
    << "http {\n"
    << "  types { application/json json; application/octet-stream sig; }\n"
    << "  default_type application/octet-stream;\n"
    << "  log_format tsm '$request_method $uri $status $bytes_sent $connection $connection_requests \"$http_range\"';\n"
    << "  access_log " << (work / "access.log").string() << " tsm;\n"
    << "  client_body_temp_path " << (work / "body").string() << ";\n"
    << "  proxy_temp_path " << (work / "proxy").string() << ";\n"
    << "  fastcgi_temp_path " << (work / "fastcgi").string() << ";\n"
    << "  uwsgi_temp_path " << (work / "uwsgi").string() << ";\n"
    << "  scgi_temp_path " << (work / "scgi").string() << ";\n"
    << "  keepalive_requests 10000;\n  keepalive_timeout 60s;\n  sendfile on;\n  etag on;\n"
    << "  limit_rate " << limit_rate << ";\n"
    << "  server {\n    listen 127.0.0.1:" << port << ";\n"
    << "    root " << root.string() << ";\n    autoindex off;\n"
    << "    location / { try_files $uri =404; }\n  }\n}\n";
  return c.str();
}

}  // namespace

std::expected<NginxServer, std::string> NginxServer::start(const std::filesystem::path& root, std::uint16_t port,
                                                           std::uint64_t limit_rate) {
  if (::access(kNginx, X_OK) != 0) return std::unexpected(std::string("nginx is not installed at ") + kNginx);
  NginxServer server;
  // mkdtemp replaces the XXXXXX in place, so tmpl names the new folder afterwards.
  char tmpl[] = "/tmp/tsm-nginx-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return std::unexpected(std::string("cannot create a temporary folder"));
  server.work_ = tmpl;
  // With port 0, each of up to five attempts takes a fresh free port, because a chosen port can be
  // taken before nginx binds it; with a fixed port, one failure ends the loop.
  for (int attempt = 0; attempt < 5; ++attempt) {
    server.port_ = port != 0 ? port : free_port();
    std::filesystem::path conf = server.work_ / "nginx.conf";
    // The configuration is rewritten on each attempt because the port may change; root is made
    // absolute so that nginx's handling of relative paths does not matter.
    std::ofstream(conf) << config_text(server.work_, std::filesystem::absolute(root), server.port_, limit_rate);
    std::string conf_arg = conf.string();
    // Passed with -p so that nginx's prefix is the temporary folder.
    std::string prefix = server.work_.string() + "/";
    const char* argv[] = {kNginx, "-p", prefix.c_str(), "-c", conf_arg.c_str(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, kNginx, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      return std::unexpected(std::string("cannot start nginx"));
    }
    server.pid_ = pid;
    bool ended = false;
    // Stops the wait at the first of two events: nginx accepts a connection, or nginx exits. In
    // the second case waitpid with WNOHANG reaps the child and sets ended.
    const auto serving_or_ended = [&] {
      if (accepts_connections(server.port_)) return true;
      int status = 0;
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      return ended;
    };
    // Success only when the wait ended on a connection and the child had not exited.
    if (tsm::testing::wait_until(serving_or_ended, kStartLimit) && !ended) return server;
    // An exited child has already been reaped, so its pid must not be signalled again; clearing it
    // makes the following stop do nothing.
    if (ended) server.pid_ = -1;
    server.stop();
    if (port != 0) break;
  }
  // Read while server still exists, because its destructor removes the folder that holds
  // error.log.
  std::ifstream err(server.work_ / "error.log");
  std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  return std::unexpected("nginx did not start: " + text);
}

// The source keeps no pid and an empty path, so its destructor neither signals nor deletes
// anything.
NginxServer::NginxServer(NginxServer&& other) noexcept
    : work_(std::move(other.work_)), port_(other.port_), pid_(other.pid_) {
  other.pid_ = -1;
  other.work_.clear();
}

NginxServer& NginxServer::operator=(NginxServer&& other) noexcept {
  if (this != &other) {
    // Ends this value's own nginx first, so that process does not outlive the value once its pid
    // is overwritten.
    stop();
    work_ = std::move(other.work_);
    port_ = other.port_;
    pid_ = other.pid_;
    other.pid_ = -1;
    other.work_.clear();
  }
  return *this;
}

// The process is stopped before its folder is removed; the error_code overload keeps a failed
// removal from throwing out of the destructor.
NginxServer::~NginxServer() {
  stop();
  if (!work_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
  }
}

std::string NginxServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void NginxServer::stop() {
  // pid_ is -1 once the server is stopped, moved from or never started, so a repeated stop does
  // nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // SIGTERM, then waitpid is polled until kStopLimit; if nginx is still running it gets SIGKILL
  // and a blocking waitpid. Either way the child has been reaped when stop returns.
  const bool ended = tsm::testing::wait_until(
      [&] {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == pid_;
      },
      kStopLimit);
  if (!ended) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // work_ is kept, so access_log can still read the log after stop.
  pid_ = -1;
}

// One entry per log line; a missing log file gives an empty vector. Example: GET /a 206 612 3 2
// "bytes=0-99" becomes method GET, uri /a, status 206, connection 3, its second request, range
// bytes=0-99.
std::vector<AccessLogEntry> NginxServer::access_log() const {
  std::vector<AccessLogEntry> entries;
  std::ifstream in(work_ / "access.log");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    AccessLogEntry e;
    fields >> e.method >> e.uri >> e.status >> e.bytes_sent >> e.connection >> e.connection_requests;
    std::string range;
    // Takes the rest of the line after the leading spaces; the surrounding quotes are stripped
    // only when both are there, so an absent header gives "-".
    std::getline(fields >> std::ws, range);
    if (range.size() >= 2 && range.front() == '"' && range.back() == '"') range = range.substr(1, range.size() - 2);
    e.range = range;
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace tsm_test
