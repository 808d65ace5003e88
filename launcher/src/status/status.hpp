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
#include <string>
#include <string_view>
#include <variant>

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

// Probes the game server at `address` ("host:port") under the pinned configuration. The port is read
// as the settings check reads it (text_util::parse_port); any other port gives Offline "cannot resolve
// {address}: invalid port value". A configuration that could not be built gives Offline "broken pinned
// CA: {error}" without touching the network.
[[nodiscard]] ServerStatus probe_server(std::string_view address, std::uint32_t fingerprint, std::uint16_t version,
                                        ProbeTimeouts timeouts);

// For the tests: `probe_server` under `pinned` in place of the process-wide configuration.
[[nodiscard]] ServerStatus probe_with_for_testing(const PinnedConfig& pinned, std::string_view address,
                                                  std::uint32_t fingerprint, std::uint16_t version,
                                                  ProbeTimeouts timeouts);

// For the tests: the probe proper under `config` (resolve, connect to each resolved address in turn,
// handshake, greet, ping three times, all of it after the resolver within `probe_limit(timeouts)`).
// Holds `config` until it returns; closes the connection at once, without a closing alert.
[[nodiscard]] ServerStatus run_probe_for_testing(std::string_view address, std::uint32_t fingerprint,
                                                 std::uint16_t version, ProbeTimeouts timeouts,
                                                 tls::SharedClientConfig config);

}  // namespace launcher::status
