#pragma once
// What both sides of platform/net.hpp share: the resolver's list made socket addresses, the length of
// one wait, and the English texts of socket and resolver errors where the system has no such texts of
// its own (Windows).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net.hpp"

namespace launcher::platform::net_shared {

// The addresses of `host` for a TCP connection to `port` as resolve_stream() gives them, from
// getaddrinfo() (AI_NUMERICHOST with `numeric_only`); on failure getaddrinfo's return value, with
// errno as the call left it (for EAI_SYSTEM). On Windows, Winsock must have been started.
[[nodiscard]] std::expected<std::vector<SocketAddress>, int> stream_addresses(const std::string& host,
                                                                              std::uint16_t port, bool numeric_only);

// The time from now to `until` in whole milliseconds, rounded up and capped at the largest int; 0 or
// less when `until` has come.
[[nodiscard]] int milliseconds_until(std::chrono::steady_clock::time_point until);

// glibc's text of the socket error `error` (an errno value of <cerrno>), for the errors a socket call
// can give; nothing for any other value.
[[nodiscard]] std::optional<std::string_view> known_socket_error_text(int error);

// The resolver's failures (getaddrinfo's EAI_ codes).
enum class ResolveFailure : std::uint8_t { NoName, Again, Fail, NoData, Memory, Family, Service, SockType, BadFlags };

// glibc's text of a resolver failure (gai_strerror), e.g. "Name or service not known".
[[nodiscard]] std::string_view resolve_failure_text(ResolveFailure failure);

}  // namespace launcher::platform::net_shared
