#pragma once
// The status probe's own transport, internal to status/: a connected socket, the TLS 1.3 stream over
// it, driven through memory buffers from our own poll loop, and the framed message exchange of one
// probe. Every wait is bounded by the probe's limits.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/net.hpp"
#include "protocol/frame.hpp"
#include "protocol/message.hpp"
#include "status/status.hpp"
#include "tls/client_config.hpp"

namespace launcher::status {

// The bounds of each wait on a probe's socket: it lasts at most `io` and never passes `deadline`.
struct WaitLimits {
  std::chrono::nanoseconds io{std::chrono::seconds(3)};
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// A connected stream socket; closed when destroyed.
using Socket = platform::Socket;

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
  TlsStream(Socket socket, tls::SslHandle ssl, tls::SharedClientConfig config, WaitLimits limits) noexcept
      : socket_(std::move(socket)), ssl_(std::move(ssl)), config_(std::move(config)), limits_(limits) {}
  TlsStream(TlsStream&&) noexcept = default;
  TlsStream& operator=(TlsStream&&) noexcept = default;

  // Encrypts all of `bytes` and sends them before returning.
  [[nodiscard]] std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes);
  // Up to `out.size()` decrypted bytes; 0 when the server has ended the stream, with or without a
  // TLS close. An interrupted socket read is retried.
  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out);

  // The instant no wait of this stream goes past.
  [[nodiscard]] std::chrono::steady_clock::time_point deadline() const noexcept { return limits_.deadline; }

  // The handshake driver; see `tls_connect`.
  friend std::expected<TlsStream, std::string> tls_connect(Socket socket, std::string_view host,
                                                           tls::SharedClientConfig config, WaitLimits limits);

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
[[nodiscard]] std::expected<TlsStream, std::string> tls_connect(Socket socket, std::string_view host,
                                                                tls::SharedClientConfig config, WaitLimits limits);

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
