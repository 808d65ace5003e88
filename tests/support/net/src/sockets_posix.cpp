#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "test_net/environment.hpp"
#include "test_net/sockets.hpp"

namespace tsm::testing::net {
namespace {

int fd_of(Handle socket) { return static_cast<int>(socket); }

int millis(std::chrono::milliseconds limit) { return static_cast<int>(std::max<std::int64_t>(limit.count(), 0)); }

Transfer transfer_of(ssize_t result) {
  if (result > 0) return {Io::Done, static_cast<std::size_t>(result)};
  if (result == 0) return {Io::Closed, 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {Io::WouldBlock, 0};
  return {Io::Failed, 0};
}

sockaddr_in ipv4_loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

void Socket::close() noexcept {
  if (handle_ != kNoHandle) ::close(fd_of(std::exchange(handle_, kNoHandle)));
}

std::expected<Listener, std::string> listen_on_loopback(Family family, std::uint16_t port, int backlog) {
  const int domain = family == Family::Ipv4 ? AF_INET : AF_INET6;
  Socket socket(static_cast<Handle>(::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0)));
  if (!socket.is_open()) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  const int fd = fd_of(socket.handle());
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == Family::Ipv4) {
    const sockaddr_in v4 = ipv4_loopback(port);
    std::memcpy(&address, &v4, sizeof v4);
    length = sizeof v4;
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(port);
    std::memcpy(&address, &v6, sizeof v6);
    length = sizeof v6;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(std::string("listen: ") + std::strerror(errno));
  }
  const auto parts = address_parts({reinterpret_cast<const unsigned char*>(&address), sizeof address});
  return Listener{std::move(socket), parts ? parts->port : std::uint16_t{0}};
}

Socket accept_within(Handle listener, std::chrono::milliseconds limit) {
  if (!wait_ready(listener, Readiness::Readable, limit)) return Socket();
  const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? Socket() : Socket(static_cast<Handle>(fd));
}

Socket connect_to_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Socket();
  Socket socket(static_cast<Handle>(fd));
  const sockaddr_in address = ipv4_loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Socket();
  return socket;
}

void set_no_delay(Handle socket) {
  const int on = 1;
  ::setsockopt(fd_of(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void set_non_blocking(Handle socket) {
  const int flags = ::fcntl(fd_of(socket), F_GETFL);
  if (flags >= 0) ::fcntl(fd_of(socket), F_SETFL, flags | O_NONBLOCK);
}

void limit_blocking_io(Handle socket, std::chrono::milliseconds limit) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  const timeval value{.tv_sec = static_cast<time_t>(micros / 1'000'000),
                      .tv_usec = static_cast<suseconds_t>(micros % 1'000'000)};
  ::setsockopt(fd_of(socket), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  ::setsockopt(fd_of(socket), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

Transfer send_some(Handle socket, std::string_view data) {
  for (;;) {
    const ssize_t sent = ::send(fd_of(socket), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent >= 0) return {Io::Done, static_cast<std::size_t>(sent)};
    return transfer_of(sent);
  }
}

Transfer receive_some(Handle socket, std::span<char> out) {
  for (;;) {
    const ssize_t received = ::recv(fd_of(socket), out.data(), out.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    return transfer_of(received);
  }
}

bool wait_ready(Handle socket, Readiness readiness, std::chrono::milliseconds limit) {
  pollfd entry{fd_of(socket), static_cast<short>(readiness == Readiness::Readable ? POLLIN : POLLOUT), 0};
  return ::poll(&entry, 1, millis(limit)) > 0;
}

std::pair<bool, bool> wait_readable(Handle first, Handle second, std::chrono::milliseconds limit) {
  std::array<pollfd, 2> entries{pollfd{fd_of(first), POLLIN, 0}, pollfd{fd_of(second), POLLIN, 0}};
  if (::poll(entries.data(), entries.size(), millis(limit)) <= 0) return {false, false};
  constexpr short kReady = POLLIN | POLLHUP | POLLERR;
  return {(entries[0].revents & kReady) != 0, (entries[1].revents & kReady) != 0};
}

void shutdown_send(Handle socket) { ::shutdown(fd_of(socket), SHUT_WR); }

void shutdown_both(Handle socket) { ::shutdown(fd_of(socket), SHUT_RDWR); }

bool is_inheritable(Handle socket) {
  const int flags = ::fcntl(fd_of(socket), F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

void keep_broken_pipes_off_this_thread() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
}

std::optional<AddressParts> address_parts(std::span<const unsigned char> storage) {
  sockaddr_storage address{};
  std::memcpy(&address, storage.data(), std::min(storage.size(), sizeof address));
  if (address.ss_family == AF_INET) {
    return AddressParts{Family::Ipv4, ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    return AddressParts{Family::Ipv6, ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)};
  }
  return std::nullopt;
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace tsm::testing::net
