#include "status/status.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "common/try.hpp"
#include "platform/net.hpp"
#include "status/tls_stream.hpp"
#include "tls/error.hpp"
#include "tls/server_name.hpp"
#include "text_util/escape.hpp"
#include "text_util/number.hpp"

#ifndef TSM_LAUNCHER_VERSION
#error "TSM_LAUNCHER_VERSION must name the launcher's version"
#endif

namespace launcher::status {
namespace {

namespace codec = protocol::codec;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadPiece = 4096;
constexpr std::size_t kOutgoingStart = 64;
constexpr std::string_view kTimedOut = "no answer (timed out)";

std::string system_error_text(int error) { return platform::socket_error_text(error); }

bool is_timeout(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT; }

IoError io_error_from(int error) {
  return IoError{is_timeout(error) ? IoError::Kind::TimedOut : IoError::Kind::Other, system_error_text(error)};
}

std::uint32_t whole_millis_capped(Clock::duration elapsed) {
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(elapsed).count();
  if (millis <= 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  return millis >= static_cast<long long>(kMax) ? kMax : static_cast<std::uint32_t>(millis);
}

// `from` + `span`, or the clock's last instant where that would not fit.
Clock::time_point later(Clock::time_point from, std::chrono::nanoseconds span) {
  if (span <= std::chrono::nanoseconds::zero()) return from;
  const auto room = Clock::time_point::max() - from;
  if (span >= room) return Clock::time_point::max();
  return from + std::chrono::duration_cast<Clock::duration>(span);
}

// ---- Sockets ------------------------------------------------------------------------------------

// One wait of a send or a receive: at most `limits.io`, never past `limits.deadline`. Running out
// reads as the socket's own time-out would (EAGAIN).
std::expected<void, IoError> wait_for(platform::NativeSocket fd, platform::Readiness readiness,
                                      const WaitLimits& limits) {
  const auto until = std::min(later(Clock::now(), limits.io), limits.deadline);
  auto ready = platform::wait_ready(fd, readiness, until);
  if (ready) return {};
  return std::unexpected(io_error_from(ready.error() == ETIMEDOUT ? EAGAIN : ready.error()));
}

// Sends all of `bytes`; each wait for room in the socket is bounded by `limits`.
std::expected<void, IoError> send_all(platform::NativeSocket fd, std::span<const std::uint8_t> bytes,
                                      const WaitLimits& limits) {
  while (!bytes.empty()) {
    const auto sent = platform::send_some(fd, bytes);
    if (sent) {
      bytes = bytes.subspan(*sent);
      continue;
    }
    if (sent.error() != EAGAIN && sent.error() != EWOULDBLOCK) return std::unexpected(io_error_from(sent.error()));
    TSM_TRY(wait_for(fd, platform::Readiness::Writable, limits));
  }
  return {};
}

// One receive of at most `out.size()` bytes, waiting as `limits` allow; 0 at the end of data.
std::expected<std::size_t, IoError> receive_some(platform::NativeSocket fd, std::span<std::uint8_t> out,
                                                 const WaitLimits& limits) {
  for (;;) {
    const auto received = platform::receive_some(fd, out);
    if (received) return *received;
    if (received.error() != EAGAIN && received.error() != EWOULDBLOCK) {
      return std::unexpected(io_error_from(received.error()));
    }
    TSM_TRY(wait_for(fd, platform::Readiness::Readable, limits));
  }
}

// The socket addresses of "host:port" in the resolver's order: an IPv4 literal with its port, or an
// IPv6 literal in brackets with its port, is used as it is; otherwise the text after the last colon
// is the port and the text before it the host name.
std::expected<std::vector<platform::SocketAddress>, std::string> resolve(std::string_view address) {
  if (address.starts_with('[')) {
    const auto close = address.find("]:");
    if (close != std::string_view::npos) {
      if (const auto port = text_util::parse_port(address.substr(close + 2))) {
        auto literal = platform::resolve_stream(std::string(address.substr(1, close - 1)), *port, true);
        if (literal) return literal;
      }
    }
  }
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected("invalid socket address");
  const auto port = text_util::parse_port(address.substr(colon + 1));
  if (!port) return std::unexpected("invalid port value");
  return platform::resolve_stream(std::string(address.substr(0, colon)), *port, false);
}

std::string connect_failure_text(int error) {
  if (error == ECONNREFUSED) return "connection refused (server not running)";
  if (is_timeout(error)) return std::string(kTimedOut);
  return system_error_text(error);
}

// Connects a new non-blocking stream socket to `address` within `timeout`, and by `deadline`; the
// errno of the failure otherwise (ETIMEDOUT when time ran out).
std::expected<Socket, int> connect_within(const platform::SocketAddress& address, std::chrono::nanoseconds timeout,
                                          Clock::time_point deadline) {
  if (timeout <= std::chrono::nanoseconds::zero()) return std::unexpected(EINVAL);
  return platform::connect_stream(address, std::min(later(Clock::now(), timeout), deadline));
}

// No-delay, and a check of the io wait; the first failure's errno.
std::expected<void, int> configure_socket(platform::NativeSocket fd, std::chrono::nanoseconds io) {
  TSM_TRY(platform::set_no_delay(fd));
  // A wait of no length could never receive anything; it is refused as a socket would refuse it.
  if (io <= std::chrono::nanoseconds::zero()) return std::unexpected(EINVAL);
  return {};
}

// ---- TLS ----------------------------------------------------------------------------------------

// Whether `byte` starts a TLS record: change_cipher_spec, alert, handshake, application_data or
// heartbeat.
bool is_record_content_type(std::uint8_t byte) { return byte >= 20 && byte <= 24; }

std::string handshake_failure_text(SSL* ssl, std::optional<std::uint8_t> first_byte) {
  const unsigned long error = ERR_peek_error();
  if (ERR_GET_LIB(error) == ERR_LIB_SSL && ERR_GET_REASON(error) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
    ERR_clear_error();
    const long result = SSL_get_verify_result(ssl);
    return std::string("secure connection failed: the server's certificate is not trusted (") +
           X509_verify_cert_error_string(result) + ")";
  }
  if (first_byte && !is_record_content_type(*first_byte)) {
    ERR_clear_error();
    return "secure connection failed: the server does not speak TLS (an old or development "
           "server?)";
  }
  return "secure connection failed: " + tls::take_openssl_error();
}

std::string handshake_io_failure_text(const IoError& error) {
  if (error.kind == IoError::Kind::TimedOut) return "no answer to the secure handshake (timed out)";
  return "secure connection failed: " + error.text;
}

// ---- Messages -----------------------------------------------------------------------------------

// Three ping exchanges; the smallest round trip, or the failure.
std::expected<Clock::duration, ServerStatus> ping_three_times(Connection& connection, Clock::time_point accepted) {
  std::optional<Clock::duration> best;
  for (int exchange = 0; exchange < 3; ++exchange) {
    const auto sent_at = Clock::now();
    const std::uint32_t nonce = whole_millis_capped(sent_at - accepted);
    if (auto sent = send_message(connection, codec::Ping{.nonce = nonce}); !sent) {
      return std::unexpected(Offline{sent.error()});
    }
    // One deadline for the whole exchange: mismatching Pongs do not extend the wait.
    const auto deadline = later(sent_at, connection.io);
    for (;;) {
      auto received = receive_message(connection, codec::Pong::type_id, deadline);
      if (!received) return std::unexpected(Offline{received.error()});
      if (const auto* refuse = std::get_if<codec::ServerRefuse>(&*received)) {
        return std::unexpected(Offline{"server closed: " + text_util::escape_text(refuse->text)});
      }
      const auto* pong = std::get_if<codec::Pong>(&*received);
      if (pong != nullptr && pong->nonce == nonce) break;
    }
    const auto round_trip = Clock::now() - sent_at;
    if (!best || round_trip < *best) best = round_trip;
  }
  return *best;
}

}  // namespace

// ---- TlsStream ----------------------------------------------------------------------------------

std::expected<void, IoError> TlsStream::flush() {
  BIO* network = SSL_get_wbio(ssl_.get());
  std::array<std::uint8_t, kReadPiece> piece{};
  for (;;) {
    const int taken = BIO_read(network, piece.data(), static_cast<int>(piece.size()));
    if (taken <= 0) return {};
    if (auto sent = send_all(socket_.fd(), std::span(piece.data(), static_cast<std::size_t>(taken)), limits_); !sent) {
      return sent;
    }
  }
}

std::expected<std::size_t, IoError> TlsStream::fill() {
  std::array<std::uint8_t, kReadPiece> piece{};
  auto received = receive_some(socket_.fd(), piece, limits_);
  if (!received || *received == 0) return received;
  if (!first_byte_) first_byte_ = piece[0];
  BIO* network = SSL_get_rbio(ssl_.get());
  if (BIO_write(network, piece.data(), static_cast<int>(*received)) != static_cast<int>(*received)) {
    return std::unexpected(IoError{IoError::Kind::Other, tls::take_openssl_error()});
  }
  return received;
}

std::expected<void, IoError> TlsStream::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ERR_clear_error();
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 16384));
    const int written = SSL_write(ssl_.get(), bytes.data(), chunk);
    if (written <= 0) {
      return std::unexpected(IoError{IoError::Kind::Other, tls::take_openssl_error()});
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return flush();
}

std::expected<std::size_t, IoError> TlsStream::read(std::span<std::uint8_t> out) {
  const int wanted = static_cast<int>(std::min<std::size_t>(out.size(), kReadPiece));
  for (;;) {
    ERR_clear_error();
    const int got = SSL_read(ssl_.get(), out.data(), wanted);
    // Whatever the TLS client answers on its own (a key update) goes out with the next read.
    TSM_TRY(flush());
    if (got > 0) return static_cast<std::size_t>(got);
    switch (SSL_get_error(ssl_.get(), got)) {
      case SSL_ERROR_ZERO_RETURN: return 0;
      case SSL_ERROR_WANT_READ: {
        TSM_TRY_ASSIGN(auto filled, fill());
        // The server ended TCP without a TLS close: it has closed the connection all the same.
        if (filled == 0) return 0;
        continue;
      }
      default: return std::unexpected(IoError{IoError::Kind::Other, tls::take_openssl_error()});
    }
  }
}

std::expected<TlsStream, std::string> tls_connect(Socket socket, std::string_view host, tls::SharedClientConfig config,
                                                  WaitLimits limits) {
  auto name = tls::parse_server_name(host);
  if (!name) return std::unexpected(name.error().message());
  auto ssl = config->new_connection(*name);
  if (!ssl) return std::unexpected("TLS setup: " + ssl.error());
  BIO* incoming = BIO_new(BIO_s_mem());
  BIO* outgoing = BIO_new(BIO_s_mem());
  if (incoming == nullptr || outgoing == nullptr) {
    BIO_free(incoming);
    BIO_free(outgoing);
    return std::unexpected("TLS setup: " + tls::take_openssl_error());
  }
  // An empty incoming buffer asks for more data rather than reporting the end of data.
  BIO_set_mem_eof_return(incoming, -1);
  SSL_set_bio(ssl->get(), incoming, outgoing);

  TlsStream stream(std::move(socket), std::move(*ssl), std::move(config), limits);
  for (;;) {
    ERR_clear_error();
    const int done = SSL_do_handshake(stream.ssl_.get());
    if (done == 1) {
      if (auto flushed = stream.flush(); !flushed) {
        return std::unexpected(handshake_io_failure_text(flushed.error()));
      }
      return stream;
    }
    const int error = SSL_get_error(stream.ssl_.get(), done);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      return std::unexpected(handshake_failure_text(stream.ssl_.get(), stream.first_byte_));
    }
    if (auto flushed = stream.flush(); !flushed) {
      return std::unexpected(handshake_io_failure_text(flushed.error()));
    }
    if (error == SSL_ERROR_WANT_WRITE) continue;
    auto filled = stream.fill();
    if (!filled) return std::unexpected(handshake_io_failure_text(filled.error()));
    if (*filled == 0) {
      return std::unexpected("secure connection failed: the server closed the connection (does it run TLS?)");
    }
  }
}

// ---- Messages -----------------------------------------------------------------------------------

std::expected<void, std::string> send_message(Connection& connection, const protocol::codec::Message& message) {
  codec::ByteBuffer buffer;
  buffer.reserve(kOutgoingStart);
  codec::write_message(message, buffer);
  if (auto written = connection.stream.write_all(buffer); !written) {
    return std::unexpected("send failed: " + written.error().text);
  }
  return {};
}

std::expected<protocol::codec::Message, std::string> receive_message(
    Connection& connection, std::uint16_t wanted, std::optional<std::chrono::steady_clock::time_point> deadline) {
  const auto until = std::min(deadline.value_or(later(Clock::now(), connection.io)), connection.stream.deadline());
  std::array<std::uint8_t, kReadPiece> piece{};
  for (;;) {
    auto frame = connection.reader.next_frame();
    if (!frame) return std::unexpected("bad frame from server: " + frame.error().text());
    if (frame->has_value()) {
      const auto& whole = **frame;
      if (whole.type_id != wanted && whole.type_id != codec::ServerRefuse::type_id) continue;
      auto message = whole.decode();
      if (!message) return std::unexpected("bad message from server: " + message.error().text());
      return std::move(*message);
    }
    if (Clock::now() >= until) return std::unexpected(std::string(kTimedOut));
    auto received = connection.stream.read(piece);
    if (!received) {
      if (received.error().kind == IoError::Kind::TimedOut) {
        return std::unexpected(std::string(kTimedOut));
      }
      return std::unexpected("connection error: " + received.error().text);
    }
    if (*received == 0) return std::unexpected("connection closed by the server");
    connection.reader.extend(std::span(piece.data(), *received));
  }
}

// ---- The probe ----------------------------------------------------------------------------------

std::chrono::nanoseconds probe_limit(ProbeTimeouts timeouts) {
  using std::chrono::nanoseconds;
  constexpr auto kMax = nanoseconds::max();
  const auto connect = std::max(timeouts.connect, nanoseconds::zero());
  const auto io = std::max(timeouts.io, nanoseconds::zero());
  constexpr int kIoWaits = 5;  // the handshake, the answer to the hello, three ping exchanges
  if (io > (kMax - connect) / kIoWaits) return kMax;
  return connect + kIoWaits * io;
}

const PinnedConfig& init_pinned_config() {
  // Initialised once, by the first caller; concurrent first callers wait for it.
  static const PinnedConfig pinned = []() -> PinnedConfig {
    auto config = tls::builtin_client_config();
    if (!config) return std::unexpected(config.error().message());
    return std::move(*config);
  }();
  return pinned;
}

namespace {

// The probe proper: resolve, connect (each resolved address in turn), handshake, greet, ping three
// times, all of it after the resolver within `probe_limit(timeouts)`. Holds `config` until it
// returns; closes the connection at once, without a closing alert.
ServerStatus run_probe(std::string_view address, std::uint32_t fingerprint, std::uint16_t version,
                       ProbeTimeouts timeouts, tls::SharedClientConfig config) {
  auto addresses = resolve(address);
  if (!addresses) {
    return Offline{"cannot resolve " + std::string(address) + ": " + addresses.error()};
  }
  // The system resolver keeps time on its own; everything after it shares this one deadline.
  const auto deadline = later(Clock::now(), probe_limit(timeouts));

  std::string failure = std::string(address) + " resolves to no address";
  std::optional<Socket> connected;
  for (const auto& candidate : *addresses) {
    auto socket = connect_within(candidate, timeouts.connect, deadline);
    if (socket) {
      connected = std::move(*socket);
      break;
    }
    failure = connect_failure_text(socket.error());
  }
  if (!connected) return Offline{failure};
  if (auto configured = configure_socket(connected->fd(), timeouts.io); !configured) {
    return Offline{system_error_text(configured.error())};
  }

  auto stream = tls_connect(std::move(*connected), tls::split_host_port(address), std::move(config),
                            WaitLimits{.io = timeouts.io, .deadline = deadline});
  if (!stream) return Offline{stream.error()};
  Connection connection{.stream = std::move(*stream), .io = timeouts.io};

  const codec::ClientHello hello{.protocol_version = version,
                                 .protocol_fingerprint = fingerprint,
                                 .client_kind = codec::ClientKind::Launcher,
                                 .client_name = "launcher/" TSM_LAUNCHER_VERSION};
  if (auto sent = send_message(connection, hello); !sent) return Offline{sent.error()};

  auto answer = receive_message(connection, codec::ServerAccept::type_id);
  if (!answer) return Offline{answer.error()};
  if (const auto* refuse = std::get_if<codec::ServerRefuse>(&*answer)) {
    if (refuse->reason == codec::DisconnectReason::VersionMismatch) {
      return VersionMismatch{text_util::escape_text(refuse->text)};
    }
    return Offline{"server refused the connection (" + std::string(codec::name_of(refuse->reason)) +
                   "): " + text_util::escape_text(refuse->text)};
  }
  const bool dev = std::get<codec::ServerAccept>(*answer).dev;
  const auto accepted = Clock::now();

  auto best = ping_three_times(connection, accepted);
  if (!best) return std::move(best.error());
  return Online{.dev = dev, .rtt_ms = whole_millis_capped(*best)};
}

ServerStatus probe_with(const PinnedConfig& pinned, std::string_view address, std::uint32_t fingerprint,
                        std::uint16_t version, ProbeTimeouts timeouts) {
  if (!pinned) return Offline{"broken pinned CA: " + pinned.error()};
  return run_probe(address, fingerprint, version, timeouts, *pinned);
}

}  // namespace

ServerStatus probe_server(std::string_view address, std::uint32_t fingerprint, std::uint16_t version,
                          ProbeTimeouts timeouts) {
  return probe_with(init_pinned_config(), address, fingerprint, version, timeouts);
}

ServerStatus probe_with_for_testing(const PinnedConfig& pinned, std::string_view address, std::uint32_t fingerprint,
                                    std::uint16_t version, ProbeTimeouts timeouts) {
  return probe_with(pinned, address, fingerprint, version, timeouts);
}

ServerStatus run_probe_for_testing(std::string_view address, std::uint32_t fingerprint, std::uint16_t version,
                                   ProbeTimeouts timeouts, tls::SharedClientConfig config) {
  return run_probe(address, fingerprint, version, timeouts, std::move(config));
}

}  // namespace launcher::status
