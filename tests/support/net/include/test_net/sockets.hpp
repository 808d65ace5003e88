#pragma once
// Sockets for the test servers and the tests that play a peer: listening and connected TCP sockets on
// the loopback addresses, bounded waits, and sends that never raise a signal. POSIX sockets on Linux,
// Winsock 2 on Windows (one side each in src/sockets_posix.cpp and src/sockets_win.cpp; Winsock is
// started on first use and never stopped).
//
// Every socket made here is non-inheritable. Any thread may call these functions; one socket is used
// by one thread at a time, except shutdown_both(), which may end another thread's connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tsm::testing::net {

// A socket of the system (a descriptor, or a Winsock SOCKET); OpenSSL's SSL_set_fd takes it as an int
// on both systems.
using Handle = std::uintptr_t;
inline constexpr Handle kNoHandle = ~Handle{0};

// How long a test server serves before it stops by itself, unless its test asks for less: far beyond
// what any test takes, even on a machine six times oversubscribed, and within ctest's limit of 300 s
// per test, so that a hung test still ends by that limit rather than by the server's.
inline constexpr std::chrono::milliseconds kServerLifetime{280'000};

// An owned socket, closed when the value goes away. Move-only.
class Socket {
 public:
  Socket() = default;
  explicit Socket(Handle handle) noexcept : handle_(handle) {}
  Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  [[nodiscard]] Handle handle() const noexcept { return handle_; }
  [[nodiscard]] bool is_open() const noexcept { return handle_ != kNoHandle; }
  // Gives the socket up without closing it.
  [[nodiscard]] Handle release() noexcept { return std::exchange(handle_, kNoHandle); }
  void close() noexcept;

 private:
  Handle handle_ = kNoHandle;
};

enum class Family : std::uint8_t { Ipv4, Ipv6 };

struct Listener {
  Socket socket;
  std::uint16_t port = 0;
};

// A socket listening on 127.0.0.1 or [::1] (IPv6 only) at `port`, 0 letting the system choose; the
// system's text when none can be made.
[[nodiscard]] std::expected<Listener, std::string> listen_on_loopback(Family family = Family::Ipv4,
                                                                      std::uint16_t port = 0, int backlog = 64);

// The next connection of `listener` (a blocking socket), waiting at most `limit` for one; a closed
// Socket when none came.
[[nodiscard]] Socket accept_within(Handle listener, std::chrono::milliseconds limit);

// A blocking socket connected to 127.0.0.1:`port`; a closed Socket when the connect failed.
[[nodiscard]] Socket connect_to_loopback(std::uint16_t port);

// Two blocking sockets connected to each other over 127.0.0.1.
[[nodiscard]] std::expected<std::pair<Socket, Socket>, std::string> connected_pair();

// A port of 127.0.0.1 that nothing listens on: bound, then closed again.
[[nodiscard]] std::uint16_t unused_loopback_port();

void set_no_delay(Handle socket);
void set_non_blocking(Handle socket);
// Bounds every blocking send and receive of `socket` by `limit`. One that runs out of it fails, and the
// connection is to be given up then (Windows leaves its state undefined).
void limit_blocking_io(Handle socket, std::chrono::milliseconds limit);

enum class Io : std::uint8_t {
  Done,        // `bytes` were sent or received
  Closed,      // the peer's end of data (receive only)
  WouldBlock,  // nothing now: a non-blocking socket, or the limit of limit_blocking_io ran out
  Failed,      // any other error: the connection is over
};
struct Transfer {
  Io status = Io::Failed;
  std::size_t bytes = 0;
};

// One send of at most `data.size()` bytes, never raising SIGPIPE; an interrupted send is retried.
[[nodiscard]] Transfer send_some(Handle socket, std::string_view data);
// One receive of at most `out.size()` bytes; an interrupted receive is retried.
[[nodiscard]] Transfer receive_some(Handle socket, std::span<char> out);
// All of `data` on a blocking socket; false at the first failure (the peer gone, a time limit passed).
[[nodiscard]] bool send_all(Handle socket, std::string_view data);

enum class Readiness : std::uint8_t { Readable, Writable };
// Waits at most `limit` until a receive (Readable) or a send (Writable) would not block, or the socket
// has an error or hang-up to report; false when the limit came first.
[[nodiscard]] bool wait_ready(Handle socket, Readiness readiness, std::chrono::milliseconds limit);
// Waits at most `limit` until a receive on `first` or `second` would not block (or one reports an error
// or hang-up); which of them would not.
[[nodiscard]] std::pair<bool, bool> wait_readable(Handle first, Handle second, std::chrono::milliseconds limit);

// Ends the sending direction (the peer reads its end of data); the connection stays open for reading.
void shutdown_send(Handle socket);
// Ends both directions, so that a thread waiting on or serving `socket` sees its end at once.
void shutdown_both(Handle socket);

// Whether a started child process would inherit `socket`.
[[nodiscard]] bool is_inheritable(Handle socket);

// Keeps a write of the calling thread to a socket whose peer has gone (by a library that does not ask
// for it, such as OpenSSL) from raising SIGPIPE; the write fails instead. Nothing to do on Windows.
void keep_broken_pipes_off_this_thread();

// The family and port of a socket address (a sockaddr_storage's bytes); nothing for another family.
struct AddressParts {
  Family family = Family::Ipv4;
  std::uint16_t port = 0;
};
[[nodiscard]] std::optional<AddressParts> address_parts(std::span<const unsigned char> storage);

}  // namespace tsm::testing::net
