#include "platform/net_shared.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace launcher::platform::net_shared {
namespace {

static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::storage));

// The address of the resolver's `entry` (IPv4 or IPv6) with `port`.
SocketAddress with_port(const addrinfo& entry, std::uint16_t port) {
  sockaddr_storage address{};
  std::memcpy(&address, entry.ai_addr, std::min<std::size_t>(entry.ai_addrlen, sizeof address));
  if (entry.ai_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
  }
  SocketAddress result;
  std::memcpy(result.storage.data(), &address, sizeof address);
  result.length = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  return result;
}

}  // namespace

std::expected<std::vector<SocketAddress>, int> stream_addresses(const std::string& host, std::uint16_t port,
                                                                bool numeric_only) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = numeric_only ? AI_NUMERICHOST : 0;
  addrinfo* list = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list); rc != 0) return std::unexpected(rc);
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    addresses.push_back(with_port(*entry, port));
  }
  ::freeaddrinfo(list);
  return addresses;
}

int milliseconds_until(std::chrono::steady_clock::time_point until) {
  const auto left = until - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(millis, std::numeric_limits<int>::max()));
}

std::optional<std::string_view> known_socket_error_text(int error) {
  // EAGAIN and EWOULDBLOCK are one value on some systems and two on others: both are looked up here.
  static constexpr std::array<std::pair<int, std::string_view>, 33> kTexts{{
      {EINTR, "Interrupted system call"},
      {EBADF, "Bad file descriptor"},
      {EACCES, "Permission denied"},
      {EFAULT, "Bad address"},
      {EINVAL, "Invalid argument"},
      {EMFILE, "Too many open files"},
      {ENOMEM, "Cannot allocate memory"},
      {EAGAIN, "Resource temporarily unavailable"},
      {EWOULDBLOCK, "Resource temporarily unavailable"},
      {EINPROGRESS, "Operation now in progress"},
      {EALREADY, "Operation already in progress"},
      {ENOTSOCK, "Socket operation on non-socket"},
      {EDESTADDRREQ, "Destination address required"},
      {EMSGSIZE, "Message too long"},
      {EPROTOTYPE, "Protocol wrong type for socket"},
      {ENOPROTOOPT, "Protocol not available"},
      {EPROTONOSUPPORT, "Protocol not supported"},
      {EOPNOTSUPP, "Operation not supported"},
      {EAFNOSUPPORT, "Address family not supported by protocol"},
      {EADDRINUSE, "Address already in use"},
      {EADDRNOTAVAIL, "Cannot assign requested address"},
      {ENETDOWN, "Network is down"},
      {ENETUNREACH, "Network is unreachable"},
      {ENETRESET, "Network dropped connection on reset"},
      {ECONNABORTED, "Software caused connection abort"},
      {ECONNRESET, "Connection reset by peer"},
      {ENOBUFS, "No buffer space available"},
      {EISCONN, "Transport endpoint is already connected"},
      {ENOTCONN, "Transport endpoint is not connected"},
      {ETIMEDOUT, "Connection timed out"},
      {ECONNREFUSED, "Connection refused"},
      {EHOSTUNREACH, "No route to host"},
      {EPIPE, "Broken pipe"},
  }};
  const auto found =
      std::find_if(kTexts.begin(), kTexts.end(), [error](const auto& entry) { return entry.first == error; });
  if (found == kTexts.end()) return std::nullopt;
  return found->second;
}

std::string_view resolve_failure_text(ResolveFailure failure) {
  switch (failure) {
    case ResolveFailure::NoName: return "Name or service not known";
    case ResolveFailure::Again: return "Temporary failure in name resolution";
    case ResolveFailure::Fail: return "Non-recoverable failure in name resolution";
    case ResolveFailure::NoData: return "No address associated with hostname";
    case ResolveFailure::Memory: return "Memory allocation failure";
    case ResolveFailure::Family: return "ai_family not supported";
    case ResolveFailure::Service: return "Servname not supported for ai_socktype";
    case ResolveFailure::SockType: return "ai_socktype not supported";
    case ResolveFailure::BadFlags: return "Bad value for ai_flags";
  }
  return "Unknown error";
}

}  // namespace launcher::platform::net_shared
