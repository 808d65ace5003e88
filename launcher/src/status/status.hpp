#pragma once
// The game-server status probe: one TCP connection to the game server, secured with TLS 1.3 under
// the pinned root certificate, a greeting in the game's protocol and three ping exchanges. Its
// result is a `ServerStatus`; the probe blocks its caller, never ends the program and reports every
// failure as an English text.
//
// The TLS client is driven through memory buffers from our own socket loop, so that time-outs, the
// end of data, socket errors, bytes that are not TLS and certificate problems are told apart. The
// socket never blocks: every wait is a `poll` that lasts at most one `io` period and never passes
// the probe's deadline (`probe_limit`), so a server that sends a byte now and then cannot hold a
// probe for longer. Sends use MSG_NOSIGNAL: a peer that has gone away never raises SIGPIPE.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "protocol/frame.hpp"
#include "protocol/message.hpp"
#include "tls/client_config.hpp"

namespace launcher::status {

// The revision of the game protocol this build speaks; both callers of the probe pass these.
inline constexpr std::uint16_t PROTOCOL_VERSION = 7;
inline constexpr std::uint32_t PROTOCOL_FINGERPRINT = 0x12B63342;
// The largest frame body accepted from the server.
inline constexpr std::size_t FRAME_BODY_LIMIT = 65536;

struct ProbeTimeouts {
  // The longest wait for the TCP connection to one resolved address.
  std::chrono::nanoseconds connect{std::chrono::seconds(3)};
  // The longest single wait of a send or a receive, and the length of each wait for a message.
  std::chrono::nanoseconds io{std::chrono::seconds(3)};
};

// How long a whole probe may take once the address is resolved: one `connect` wait and five `io`
// waits (the handshake, the answer to the hello and the three ping exchanges), 18 s with the
// callers' 3 s and 3 s. Every wait of the probe (connects, sends, receives) ends by then at the
// latest; a probe that reaches it ends with the time-out text of the step under way. Saturates
// instead of overflowing.
[[nodiscard]] std::chrono::nanoseconds probe_limit(ProbeTimeouts timeouts);

// The bounds of each wait on a probe's socket: it lasts at most `io` and never passes `deadline`.
struct WaitLimits {
  std::chrono::nanoseconds io{std::chrono::seconds(3)};
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// The server accepted this client. `dev` is the last field of its ServerAccept; `rtt_ms` the smallest
// of three round trips in whole milliseconds (rounded down, capped at 4294967295).
struct Online {
  bool dev = false;
  std::uint32_t rtt_ms = 0;
  friend bool operator==(const Online&, const Online&) = default;
};
// The server refused this client's protocol revision; `message` is its refusal text, escaped by
// `text_util::escape_text` (so are the server's texts inside Offline messages).
struct VersionMismatch {
  std::string message;
  friend bool operator==(const VersionMismatch&, const VersionMismatch&) = default;
};
// Anything else; `message` says why, in English.
struct Offline {
  std::string message;
  friend bool operator==(const Offline&, const Offline&) = default;
};
using ServerStatus = std::variant<Online, VersionMismatch, Offline>;

// The process-wide pinned TLS configuration, or the display text of the error that prevented it.
using PinnedConfig = std::expected<tls::SharedClientConfig, std::string>;

// Builds the pinned configuration from the built-in root certificate on the first call of the
// process; a concurrent first caller waits for that build, and it is never built twice nor retried.
// Every call returns the same stored value, read without locking after the first.
[[nodiscard]] const PinnedConfig& init_pinned_config();

// Probes the game server at `address` ("host:port") under the pinned configuration. A configuration
// that could not be built gives Offline "broken pinned CA: {error}" without touching the network.
[[nodiscard]] ServerStatus probe_server(std::string_view address, std::uint32_t fingerprint,
                                        std::uint16_t version, ProbeTimeouts timeouts);

// `probe_server` under `pinned` in place of the process-wide configuration.
[[nodiscard]] ServerStatus probe_with(const PinnedConfig& pinned, std::string_view address,
                                      std::uint32_t fingerprint, std::uint16_t version,
                                      ProbeTimeouts timeouts);

// The probe proper: resolve, connect (each resolved address in turn), handshake, greet, ping three
// times, all of it after the resolver within `probe_limit(timeouts)`. Holds `config` until it
// returns; closes the connection at once, without a closing alert.
[[nodiscard]] ServerStatus run_probe(std::string_view address, std::uint32_t fingerprint,
                                     std::uint16_t version, ProbeTimeouts timeouts,
                                     tls::SharedClientConfig config);

// A connected stream socket; closed when destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) noexcept : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  [[nodiscard]] int fd() const noexcept { return fd_; }

 private:
  int fd_ = -1;
};

// Why a stream operation failed: a time-out of the socket, or anything else (with its text).
struct IoError {
  enum class Kind { TimedOut, Other };
  Kind kind = Kind::Other;
  std::string text;
};

// A TLS client connection after a finished handshake, owning its socket. Each wait for the socket
// is bounded by `limits`; a wait that runs out gives IoError::Kind::TimedOut.
class TlsStream {
 public:
  TlsStream(Socket socket, tls::SslHandle ssl, tls::SharedClientConfig config,
            WaitLimits limits) noexcept
      : socket_(std::move(socket)),
        ssl_(std::move(ssl)),
        config_(std::move(config)),
        limits_(limits) {}
  TlsStream(TlsStream&&) noexcept = default;
  TlsStream& operator=(TlsStream&&) noexcept = default;

  // Encrypts all of `bytes` and sends them before returning.
  [[nodiscard]] std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes);
  // Up to `out.size()` decrypted bytes; 0 when the server has ended the stream, with or without a
  // TLS close. An interrupted socket read is retried.
  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out);

  // The instant no wait of this stream goes past.
  [[nodiscard]] std::chrono::steady_clock::time_point deadline() const noexcept {
    return limits_.deadline;
  }

  // The handshake driver; see `tls_connect`.
  friend std::expected<TlsStream, std::string> tls_connect(Socket socket, std::string_view host,
                                                           tls::SharedClientConfig config,
                                                           WaitLimits limits);

 private:
  // Sends whatever the TLS client has queued for the network.
  [[nodiscard]] std::expected<void, IoError> flush();
  // Reads up to 4096 bytes from the socket into the TLS client; 0 at the end of data.
  [[nodiscard]] std::expected<std::size_t, IoError> fill();

  Socket socket_;
  tls::SslHandle ssl_;
  tls::SharedClientConfig config_;
  WaitLimits limits_;
  std::optional<std::uint8_t> first_byte_;  // the server's first byte, once one has arrived
};

// Makes the TLS connection over the connected `socket` for the server named by `host`, whose
// certificate must chain to `config`'s anchors and be valid for `host`. Every wait of the handshake
// and of the stream is bounded by `limits`. Returns the stream after a finished handshake, or the
// failure's English text; the socket is closed on failure. The socket may be blocking or not.
[[nodiscard]] std::expected<TlsStream, std::string> tls_connect(Socket socket,
                                                                std::string_view host,
                                                                tls::SharedClientConfig config,
                                                                WaitLimits limits);

// One probe's connection: the TLS stream, the frame reader (limit FRAME_BODY_LIMIT) and the io wait.
struct Connection {
  TlsStream stream;
  protocol::frame::FrameReader reader{FRAME_BODY_LIMIT};
  std::chrono::nanoseconds io{};
};

// Writes `message` as one frame and sends it, or returns "send failed: {error}".
[[nodiscard]] std::expected<void, std::string> send_message(Connection& connection,
                                                            const protocol::codec::Message& message);

// The first message of type `wanted` or a ServerRefuse, decoded; frames of other types are dropped
// unread. Buffered frames are always looked at before the deadline: it ends the wait only when no
// whole frame is buffered. Without `deadline`, the wait ends `connection.io` after the call; it
// never goes past the stream's deadline. Failures: "bad frame from server: {}", "bad message from
// server: {}", "no answer (timed out)", "connection closed by the server", "connection error: {}".
[[nodiscard]] std::expected<protocol::codec::Message, std::string> receive_message(
    Connection& connection, std::uint16_t wanted,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace launcher::status
