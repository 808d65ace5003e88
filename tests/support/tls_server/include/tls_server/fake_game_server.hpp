#pragma once
// A fake game server for the tests: it listens on 127.0.0.1 or [::1] on a free port, serves exactly
// one connection with a scripted behaviour on a thread of its own, and stops by itself when its
// lifetime is over. It speaks TLS (OpenSSL server side) with a leaf certificate made at run time, or
// plain TCP, and the session messages of the game protocol. It checks that the client's hello carries
// protocol version 7, fingerprint 0x12B63342, the launcher kind and the name "launcher/<version>";
// a hello that does not is refused with the reason ProtocolError and the problem as text.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/message.hpp"
#include "test_net/sockets.hpp"

namespace tls_server {

inline constexpr std::uint16_t kExpectedProtocolVersion = 7;
inline constexpr std::uint32_t kExpectedFingerprint = 0x12B63342;

enum class Transport {
  Tls13,      // TLS 1.3 only
  Tls12Only,  // TLS 1.2 at most
  PlainTcp,   // no TLS at all
};

// The server's certificate; all but SelfSigned and OtherCa are signed by the development root.
enum class Leaf {
  Good,        // DNS localhost, IP 127.0.0.1 and ::1
  OtherCa,     // as Good, signed by a certificate authority made for this server
  Expired,     // as Good, expired yesterday
  WrongHost,   // DNS game.invalid, IP 192.0.2.1 only
  SelfSigned,  // as Good, signed by its own key
  DnsOnly,     // DNS localhost only, no IP entries
};

// What the server does when the connection is up: for PlainTcp as soon as TCP is accepted, otherwise
// after the TLS handshake and the client's hello.
enum class Greeting {
  Accept,                 // ServerAccept with `dev`, then the ping exchanges of `pongs`
  Refuse,                 // ServerRefuse {refuse_reason, refuse_text}
  ExtraFramesThenAccept,  // a SessionNotice, a frame of unknown type 0x0f03, a Pong, then Accept
  SendRaw,                // the bytes of `raw`, as they are
  Silent,                 // nothing
  Close,                  // ends TCP at once (for TLS: without a TLS close)
  CloseNotify,            // a TLS close, then the end of TCP
};

// How the server answers each Ping after an Accept.
enum class Pongs {
  Echo,               // Pong with the Ping's nonce
  Delayed,            // the same after `pong_delay`
  WrongNonceFirst,    // a Pong with another nonce, then the right one
  WrongNonceForever,  // a Pong with another nonce every 100 ms, never the right one
  Silent,             // no answer
  RefuseAfterFirst,   // the first Ping answered, the second with ServerRefuse {Kicked, refuse_text}
};

// When a TLS server sends its bytes one at a time, with a pause before each.
enum class Trickle {
  Never,
  Handshake,       // every byte from the first of the handshake on
  AfterHandshake,  // every byte after the handshake; the handshake itself goes out at full speed
};

struct Script {
  Transport transport = Transport::Tls13;
  Leaf leaf = Leaf::Good;
  Greeting greeting = Greeting::Accept;
  bool dev = false;
  protocol::codec::DisconnectReason refuse_reason = protocol::codec::DisconnectReason::VersionMismatch;
  std::string refuse_text = "Please update";
  std::vector<std::uint8_t> raw;
  Pongs pongs = Pongs::Echo;
  std::chrono::milliseconds pong_delay{0};
  // Every byte the server sends after the handshake travels in a TLS record of its own.
  bool one_byte_records = false;
  // Bytes on the wire (TLS records included), one at a time, `trickle_every` apart.
  Trickle trickle = Trickle::Never;
  std::chrono::milliseconds trickle_every{200};
};

// What the server saw of its one connection.
struct Observed {
  bool accepted_tcp = false;
  bool handshake_done = false;
  std::optional<protocol::codec::ClientHello> hello;
  std::string hello_problem;  // empty when the hello was as expected
  std::vector<std::uint32_t> ping_nonces;
  std::string server_error;  // the server's own failure (handshake refused, ...), for diagnostics
};

enum class Family { Ipv4, Ipv6 };

class FakeGameServer {
 public:
  // Starts listening on `port` (0: a free one) and serving on a thread; the server ends by itself
  // after `lifetime`.
  [[nodiscard]] static std::expected<std::unique_ptr<FakeGameServer>, std::string> start(
      Script script, Family family = Family::Ipv4,
      std::chrono::milliseconds lifetime = tsm::testing::net::kServerLifetime, std::uint16_t port = 0);

  FakeGameServer(const FakeGameServer&) = delete;
  FakeGameServer& operator=(const FakeGameServer&) = delete;
  // Stops serving at once and waits for the thread.
  ~FakeGameServer();

  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  // "127.0.0.1:<port>" or "[::1]:<port>".
  [[nodiscard]] std::string address() const;

  // Waits until the connection has ended (or the lifetime is over) and returns what the server saw.
  [[nodiscard]] Observed finish();

 private:
  struct Secrets;
  FakeGameServer(Script script, Family family, std::chrono::milliseconds lifetime);
  void serve();

  Script script_;
  Family family_;
  std::chrono::steady_clock::time_point deadline_;
  tsm::testing::net::Socket listener_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Secrets> secrets_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Observed observed_;
  std::thread thread_;
};

// The named behaviours of the fake-game-server program (also usable by tests), or nothing.
[[nodiscard]] std::optional<Script> script_named(std::string_view name);
[[nodiscard]] std::span<const std::string_view> script_names();

}  // namespace tls_server
