#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "test_net/environment.hpp"
#include "test_net/sockets.hpp"

namespace tsm::testing::net {
namespace {

static_assert(sizeof(Handle) == sizeof(SOCKET) && kNoHandle == INVALID_SOCKET);

SOCKET socket_of(Handle socket) { return static_cast<SOCKET>(socket); }

int millis(std::chrono::milliseconds limit) {
  return static_cast<int>(std::clamp<std::int64_t>(limit.count(), 0, std::numeric_limits<int>::max()));
}

int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max())); }

// Starts Winsock 2.2 once for the process; whether it runs.
bool started() {
  static const bool running = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return running;
}

std::string error_text(const char* step) {
  return std::string(step) + ": Winsock error " + std::to_string(::WSAGetLastError());
}

Transfer transfer_of(int result, bool receiving) {
  if (result > 0 || (result == 0 && !receiving)) return {Io::Done, static_cast<std::size_t>(result)};
  if (result == 0) return {Io::Closed, 0};
  const int error = ::WSAGetLastError();
  // A blocking call that ran out of its limit_blocking_io() time ends with WSAETIMEDOUT.
  if (error == WSAEWOULDBLOCK || error == WSAETIMEDOUT) return {Io::WouldBlock, 0};
  return {Io::Failed, 0};
}

Socket new_stream_socket(int family) {
  if (!started()) return Socket();
  const SOCKET socket = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return Socket(static_cast<Handle>(socket));
}

sockaddr_in ipv4_loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  address.sin_port = ::htons(port);
  return address;
}

}  // namespace

void Socket::close() noexcept {
  if (handle_ != kNoHandle) ::closesocket(socket_of(std::exchange(handle_, kNoHandle)));
}

std::expected<Listener, std::string> listen_on_loopback(Family family, std::uint16_t port, int backlog) {
  Socket socket = new_stream_socket(family == Family::Ipv4 ? AF_INET : AF_INET6);
  if (!socket.is_open()) return std::unexpected(error_text("socket"));
  const SOCKET s = socket_of(socket.handle());
  sockaddr_storage address{};
  int length = 0;
  if (family == Family::Ipv4) {
    const sockaddr_in v4 = ipv4_loopback(port);
    std::memcpy(&address, &v4, sizeof v4);
    length = sizeof v4;
  } else {
    const DWORD on = 1;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = ::htons(port);
    std::memcpy(&address, &v6, sizeof v6);
    length = sizeof v6;
  }
  // No SO_REUSEADDR: on Windows it would let another socket take over a port in use.
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(s, backlog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(error_text("listen"));
  }
  const auto parts = address_parts({reinterpret_cast<const unsigned char*>(&address), sizeof address});
  return Listener{std::move(socket), parts ? parts->port : std::uint16_t{0}};
}

Socket accept_within(Handle listener, std::chrono::milliseconds limit) {
  if (!wait_ready(listener, Readiness::Readable, limit)) return Socket();
  Socket accepted(static_cast<Handle>(::accept(socket_of(listener), nullptr, nullptr)));
  if (!accepted.is_open()) return Socket();
  // accept() has no flag against inheritance: the handle's own flag is cleared.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted.handle()), HANDLE_FLAG_INHERIT, 0);
  return accepted;
}

Socket connect_to_loopback(std::uint16_t port) {
  Socket socket = new_stream_socket(AF_INET);
  if (!socket.is_open()) return Socket();
  const sockaddr_in address = ipv4_loopback(port);
  if (::connect(socket_of(socket.handle()), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Socket();
  }
  return socket;
}

void set_no_delay(Handle socket) {
  const BOOL on = TRUE;
  ::setsockopt(socket_of(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void set_non_blocking(Handle socket) {
  u_long on = 1;
  ::ioctlsocket(socket_of(socket), FIONBIO, &on);
}

void limit_blocking_io(Handle socket, std::chrono::milliseconds limit) {
  const DWORD value = static_cast<DWORD>(std::max<std::int64_t>(limit.count(), 1));
  ::setsockopt(socket_of(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
  ::setsockopt(socket_of(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
}

Transfer send_some(Handle socket, std::string_view data) {
  for (;;) {
    const int sent = ::send(socket_of(socket), data.data(), chunk(data.size()), 0);
    if (sent == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR) continue;
    return transfer_of(sent, false);
  }
}

Transfer receive_some(Handle socket, std::span<char> out) {
  for (;;) {
    const int received = ::recv(socket_of(socket), out.data(), chunk(out.size()), 0);
    if (received == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR) continue;
    return transfer_of(received, true);
  }
}

bool wait_ready(Handle socket, Readiness readiness, std::chrono::milliseconds limit) {
  WSAPOLLFD entry{socket_of(socket), static_cast<SHORT>(readiness == Readiness::Readable ? POLLRDNORM : POLLWRNORM), 0};
  return ::WSAPoll(&entry, 1, millis(limit)) > 0;
}

std::pair<bool, bool> wait_readable(Handle first, Handle second, std::chrono::milliseconds limit) {
  std::array<WSAPOLLFD, 2> entries{WSAPOLLFD{socket_of(first), POLLRDNORM, 0},
                                   WSAPOLLFD{socket_of(second), POLLRDNORM, 0}};
  if (::WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), millis(limit)) <= 0) return {false, false};
  constexpr SHORT kReady = POLLRDNORM | POLLHUP | POLLERR;
  return {(entries[0].revents & kReady) != 0, (entries[1].revents & kReady) != 0};
}

void shutdown_send(Handle socket) { ::shutdown(socket_of(socket), SD_SEND); }

void shutdown_both(Handle socket) { ::shutdown(socket_of(socket), SD_BOTH); }

bool is_inheritable(Handle socket) {
  DWORD flags = 0;
  return ::GetHandleInformation(reinterpret_cast<HANDLE>(socket), &flags) != 0 && (flags & HANDLE_FLAG_INHERIT) != 0;
}

void keep_broken_pipes_off_this_thread() {}

std::optional<AddressParts> address_parts(std::span<const unsigned char> storage) {
  sockaddr_storage address{};
  std::memcpy(&address, storage.data(), std::min(storage.size(), sizeof address));
  if (address.ss_family == AF_INET) {
    return AddressParts{Family::Ipv4, ::ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    return AddressParts{Family::Ipv6, ::ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)};
  }
  return std::nullopt;
}

// The C runtime keeps a copy of the environment for getenv; the process's own block is what
// GetEnvironmentVariable (libcurl's reader of the proxy variables) sees. Both are changed.
void set_environment(const std::string& name, const std::optional<std::string>& value) {
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
  ::SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}

}  // namespace tsm::testing::net
