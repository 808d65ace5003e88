#pragma once
// Stream sockets for the game-server probe and the HTTP client: name resolution, a connect bounded in
// time, waits for readiness, sends and receives that never block, the HTTP client library's own sockets
// and the IP address texts. POSIX sockets (net_posix.cpp); Winsock 2 on Windows (net_win.cpp), started
// on first use and never stopped.
//
// Every socket made here is non-inheritable (close-on-exec), so a started game never holds one.
// Errors are errno values of <cerrno> on every system (Windows' own socket error codes are mapped to
// them; one without an errno value stays as it is), and socket_error_text() gives the same English
// text for them on every system.
//
// Any thread may call these functions; one Socket is used by one thread at a time.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace launcher::platform {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;                         // SOCKET
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};  // INVALID_SOCKET
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

// An owned socket, closed when the value goes away. Move-only.
class Socket {
 public:
  Socket() = default;
  // Takes over `socket` (kNoSocket for none).
  explicit Socket(NativeSocket socket) noexcept : fd_(socket) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, kNoSocket)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  [[nodiscard]] NativeSocket fd() const noexcept { return fd_; }
  [[nodiscard]] bool is_open() const noexcept { return fd_ != kNoSocket; }

 private:
  NativeSocket fd_ = kNoSocket;
};

// An IPv4 or IPv6 socket address with its port: a sockaddr_storage and the length of its address.
struct SocketAddress {
  alignas(8) std::array<unsigned char, 128> storage{};
  std::uint32_t length = 0;
};

// The addresses of `host` for a TCP connection to `port`, IPv4 and IPv6 only, in the resolver's order
// (getaddrinfo). With `numeric_only` the host must be an address literal and nothing is looked up. A
// failure is the resolver's English text, e.g. "Name or service not known".
[[nodiscard]] std::expected<std::vector<SocketAddress>, std::string> resolve_stream(const std::string& host,
                                                                                    std::uint16_t port,
                                                                                    bool numeric_only);

// A new non-blocking, non-inheritable stream socket connected to `address` by `until`, or the error:
// ETIMEDOUT when `until` comes first, ECONNREFUSED when nothing listens there.
[[nodiscard]] std::expected<Socket, int> connect_stream(const SocketAddress& address,
                                                        std::chrono::steady_clock::time_point until);

// Turns off the delay of small sends (TCP_NODELAY) on a connected stream socket.
[[nodiscard]] std::expected<void, int> set_no_delay(NativeSocket socket);

enum class Readiness : std::uint8_t { Readable, Writable };

// Waits until a receive (Readable) or a send (Writable) on `socket` would not block, or the socket has
// an error or hang-up to report, until `until`; ETIMEDOUT when that instant comes first. An
// interrupted wait goes on.
[[nodiscard]] std::expected<void, int> wait_ready(NativeSocket socket, Readiness readiness,
                                                  std::chrono::steady_clock::time_point until);

// One send that never blocks and never raises a signal: the number of bytes taken (maybe fewer than
// given), or the error: EAGAIN or EWOULDBLOCK when the socket has no room now, EPIPE when the peer has
// gone. An interrupted send is retried. The socket may be blocking or not (on Windows it is left
// non-blocking).
[[nodiscard]] std::expected<std::size_t, int> send_some(NativeSocket socket, std::span<const std::uint8_t> bytes);

// One receive of at most `out.size()` bytes that never blocks: the number received, 0 at the end of
// data, or the error (EAGAIN or EWOULDBLOCK when nothing has arrived yet). An interrupted receive is
// retried. The socket may be blocking or not (on Windows it is left non-blocking).
[[nodiscard]] std::expected<std::size_t, int> receive_some(NativeSocket socket, std::span<std::uint8_t> out);

// The English text of a socket error code, as glibc words it: "Connection refused", "Broken pipe".
[[nodiscard]] std::string socket_error_text(int error);

// A new non-inheritable socket as socket(2) makes it, for a library that opens its own sockets
// (libcurl's open-socket callback); kNoSocket when it cannot be made.
[[nodiscard]] NativeSocket open_socket(int family, int type, int protocol);

// Whether a system error code that a library reports for a failed connect (libcurl's OS error) means
// that the peer refused the connection.
[[nodiscard]] bool is_connection_refused(long error);

// The address of IPv4 text in inet_pton's form (four decimal parts "a.b.c.d"), with `a` in the high
// byte; nothing for any other text.
[[nodiscard]] std::optional<std::uint32_t> parse_ipv4(const std::string& text);

// Whether `text` is an IPv6 address in inet_pton's form (without brackets or a zone).
[[nodiscard]] bool is_ipv6_address(const std::string& text);

}  // namespace launcher::platform
