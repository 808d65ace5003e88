#include "platform/net.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/try.hpp"
#include "platform/net_shared.hpp"

namespace launcher::platform {
namespace {

const sockaddr* as_sockaddr(const SocketAddress& address) {
  return reinterpret_cast<const sockaddr*>(address.storage.data());
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, kNoSocket);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::vector<SocketAddress>, std::string> resolve_stream(const std::string& host, std::uint16_t port,
                                                                      bool numeric_only) {
  auto addresses = net_shared::stream_addresses(host, port, numeric_only);
  if (!addresses) {
    const int rc = addresses.error();
    return std::unexpected(rc == EAI_SYSTEM ? socket_error_text(errno) : ::gai_strerror(rc));
  }
  return std::move(*addresses);
}

std::expected<Socket, int> connect_stream(const SocketAddress& address, std::chrono::steady_clock::time_point until) {
  const int family = as_sockaddr(address)->sa_family;
  Socket socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.is_open()) return std::unexpected(errno);
  if (::connect(socket.fd(), as_sockaddr(address), address.length) == 0) return socket;
  if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(errno);
  TSM_TRY(wait_ready(socket.fd(), Readiness::Writable, until));
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return std::unexpected(errno);
  if (error != 0) return std::unexpected(error);
  return socket;
}

std::expected<void, int> set_no_delay(NativeSocket socket) {
  const int on = 1;
  if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> wait_ready(NativeSocket socket, Readiness readiness,
                                    std::chrono::steady_clock::time_point until) {
  const short events = readiness == Readiness::Readable ? POLLIN : POLLOUT;
  for (;;) {
    const int millis = net_shared::milliseconds_until(until);
    if (millis <= 0) return std::unexpected(ETIMEDOUT);
    pollfd waiting{socket, events, 0};
    const int ready = ::poll(&waiting, 1, millis);
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<std::size_t, int> send_some(NativeSocket socket, std::span<const std::uint8_t> bytes) {
  for (;;) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<std::size_t, int> receive_some(NativeSocket socket, std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t received = ::recv(socket, out.data(), out.size(), MSG_DONTWAIT);
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::string socket_error_text(int error) { return std::strerror(error); }

NativeSocket open_socket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

bool is_connection_refused(long error) { return error == ECONNREFUSED; }

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

bool is_ipv6_address(const std::string& text) {
  in6_addr address{};
  return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace launcher::platform
