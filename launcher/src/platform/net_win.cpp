#include "platform/net.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <type_traits>

#include "common/try.hpp"
#include "platform/net_shared.hpp"
#include "platform/system_error_win.hpp"

namespace launcher::platform {
namespace {

static_assert(std::is_same_v<NativeSocket, SOCKET>);

// Winsock's error codes as the errno values of <cerrno>; 0 for a code without one.
int errno_of(int wsa) {
  switch (wsa) {
    case WSAEINTR: return EINTR;
    case WSAEBADF: return EBADF;
    case WSAEACCES: return EACCES;
    case WSAEFAULT: return EFAULT;
    case WSAEINVAL: return EINVAL;
    case WSAEMFILE: return EMFILE;
    case WSA_NOT_ENOUGH_MEMORY: return ENOMEM;
    case WSAEWOULDBLOCK: return EWOULDBLOCK;
    case WSAEINPROGRESS: return EINPROGRESS;
    case WSAEALREADY: return EALREADY;
    case WSAENOTSOCK: return ENOTSOCK;
    case WSAEDESTADDRREQ: return EDESTADDRREQ;
    case WSAEMSGSIZE: return EMSGSIZE;
    case WSAEPROTOTYPE: return EPROTOTYPE;
    case WSAENOPROTOOPT: return ENOPROTOOPT;
    case WSAEPROTONOSUPPORT: return EPROTONOSUPPORT;
    case WSAEOPNOTSUPP: return EOPNOTSUPP;
    case WSAEAFNOSUPPORT: return EAFNOSUPPORT;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAENETDOWN: return ENETDOWN;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAENETRESET: return ENETRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAECONNRESET: return ECONNRESET;
    case WSAENOBUFS: return ENOBUFS;
    case WSAEISCONN: return EISCONN;
    case WSAENOTCONN: return ENOTCONN;
    case WSAESHUTDOWN: return EPIPE;  // a send after the connection was shut down
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    default: return 0;
  }
}

// Errors that have no errno value keep Winsock's code, above every errno value.
int error_of(int wsa) {
  const int mapped = errno_of(wsa);
  return mapped != 0 ? mapped : wsa;
}

int last_error() { return error_of(::WSAGetLastError()); }

// Starts Winsock 2.2 once for the process; its error code when that failed.
int started() {
  static const int result = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result;
}

std::string resolve_failure(int rc) {
  using net_shared::ResolveFailure;
  const auto text = [](ResolveFailure failure) { return std::string(net_shared::resolve_failure_text(failure)); };
  switch (rc) {
    case WSAHOST_NOT_FOUND: return text(ResolveFailure::NoName);
    case WSATRY_AGAIN: return text(ResolveFailure::Again);
    case WSANO_RECOVERY: return text(ResolveFailure::Fail);
    case WSANO_DATA: return text(ResolveFailure::NoData);
    case WSA_NOT_ENOUGH_MEMORY: return text(ResolveFailure::Memory);
    case WSAEAFNOSUPPORT: return text(ResolveFailure::Family);
    case WSATYPE_NOT_FOUND: return text(ResolveFailure::Service);
    case WSAESOCKTNOSUPPORT: return text(ResolveFailure::SockType);
    case WSAEINVAL: return text(ResolveFailure::BadFlags);
    default: return socket_error_text(error_of(rc));
  }
}

const sockaddr* as_sockaddr(const SocketAddress& address) {
  return reinterpret_cast<const sockaddr*>(address.storage.data());
}

std::expected<void, int> make_non_blocking(SOCKET socket) {
  u_long on = 1;
  if (::ioctlsocket(socket, FIONBIO, &on) != 0) return std::unexpected(last_error());
  return {};
}

// Waits for the end of a non-blocking connect: select() reports a failed connect in the exception
// set (WSAPoll does not on every Windows version).
std::expected<void, int> wait_connected(SOCKET socket, std::chrono::steady_clock::time_point until) {
  for (;;) {
    const int millis = net_shared::milliseconds_until(until);
    if (millis <= 0) return std::unexpected(ETIMEDOUT);
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval limit{millis / 1000, (millis % 1000) * 1000};
    const int ready = ::select(0, nullptr, &writable, &failed, &limit);
    if (ready == SOCKET_ERROR) return std::unexpected(last_error());
    if (ready == 0) continue;
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
      return std::unexpected(last_error());
    }
    if (error != 0) return std::unexpected(error_of(error));
    return {};
  }
}

int chunk(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, static_cast<std::size_t>(std::numeric_limits<int>::max())));
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ != kNoSocket) ::closesocket(fd_);
    fd_ = std::exchange(other.fd_, kNoSocket);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ != kNoSocket) ::closesocket(fd_);
}

std::expected<std::vector<SocketAddress>, std::string> resolve_stream(const std::string& host, std::uint16_t port,
                                                                      bool numeric_only) {
  if (const int failed = started(); failed != 0) return std::unexpected(socket_error_text(error_of(failed)));
  auto addresses = net_shared::stream_addresses(host, port, numeric_only);
  if (!addresses) return std::unexpected(resolve_failure(addresses.error()));
  return std::move(*addresses);
}

std::expected<Socket, int> connect_stream(const SocketAddress& address, std::chrono::steady_clock::time_point until) {
  if (const int failed = started(); failed != 0) return std::unexpected(error_of(failed));
  const int family = as_sockaddr(address)->sa_family;
  Socket socket(
      ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket.is_open()) return std::unexpected(last_error());
  TSM_TRY(make_non_blocking(socket.fd()));
  if (::connect(socket.fd(), as_sockaddr(address), static_cast<int>(address.length)) == 0) return socket;
  if (const int error = ::WSAGetLastError(); error != WSAEWOULDBLOCK && error != WSAEINPROGRESS) {
    return std::unexpected(error_of(error));
  }
  TSM_TRY(wait_connected(socket.fd(), until));
  return socket;
}

std::expected<void, int> set_no_delay(NativeSocket socket) {
  const BOOL on = TRUE;
  if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<void, int> wait_ready(NativeSocket socket, Readiness readiness,
                                    std::chrono::steady_clock::time_point until) {
  const SHORT events = readiness == Readiness::Readable ? POLLRDNORM : POLLWRNORM;
  for (;;) {
    const int millis = net_shared::milliseconds_until(until);
    if (millis <= 0) return std::unexpected(ETIMEDOUT);
    WSAPOLLFD waiting{socket, events, 0};
    const int ready = ::WSAPoll(&waiting, 1, millis);
    if (ready > 0) return {};
    if (ready == SOCKET_ERROR && ::WSAGetLastError() != WSAEINTR) return std::unexpected(last_error());
  }
}

std::expected<std::size_t, int> send_some(NativeSocket socket, std::span<const std::uint8_t> bytes) {
  TSM_TRY(make_non_blocking(socket));
  for (;;) {
    const int sent = ::send(socket, reinterpret_cast<const char*>(bytes.data()), chunk(bytes.size()), 0);
    if (sent != SOCKET_ERROR) return static_cast<std::size_t>(sent);
    if (::WSAGetLastError() != WSAEINTR) return std::unexpected(last_error());
  }
}

std::expected<std::size_t, int> receive_some(NativeSocket socket, std::span<std::uint8_t> out) {
  TSM_TRY(make_non_blocking(socket));
  for (;;) {
    const int received = ::recv(socket, reinterpret_cast<char*>(out.data()), chunk(out.size()), 0);
    if (received != SOCKET_ERROR) return static_cast<std::size_t>(received);
    if (::WSAGetLastError() != WSAEINTR) return std::unexpected(last_error());
  }
}

std::string socket_error_text(int error) {
  if (const auto text = net_shared::known_socket_error_text(error)) return std::string(*text);
  // The system's own text of a code that has no English text here, in UTF-8.
  std::string text = win32::system_text(static_cast<unsigned long>(error), 0);
  return text.empty() ? "Unknown error " + std::to_string(error) : text;
}

NativeSocket open_socket(int family, int type, int protocol) {
  if (started() != 0) return kNoSocket;
  return ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool is_connection_refused(long error) { return error == WSAECONNREFUSED || error == ECONNREFUSED; }

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
  if (started() != 0) return std::nullopt;
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return ::ntohl(address.s_addr);
}

bool is_ipv6_address(const std::string& text) {
  if (started() != 0) return false;
  in6_addr address{};
  return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace launcher::platform
