/*
 * Checks the server status probe end to end against a scripted fake TLS game server. Each Script
 * chooses the transport, the certificate, the greeting, the pong behaviour and any trickling, and
 * the resulting ServerStatus (Online, VersionMismatch or Offline with an exact message) is
 * compared with the expected one. The server's finish() is called after the probe returns and
 * reports what the server saw: the client hello, the ping nonces, and whether TCP was accepted.
 * This lets a test check both ends of one exchange. Further tests cover port parsing that matches
 * config::validate_server, certificate name and root checks, timeout validation, the overall
 * deadline from probe_limit, the pinned configuration built once, and tls_connect on a bare
 * socket.
 */
#include "status/status.hpp"
#include "status/tls_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "release_manifest/error.hpp"
#include "platform/net.hpp"
#include "startup/config.hpp"
#include "test_kit/ports.hpp"
#include "test_net/sockets.hpp"
#include "tls_server/fake_game_server.hpp"
#include "tls_server/test_pki.hpp"

namespace launcher::status {

// Gives gtest a readable form of the status variant in failure output; rtt_ms is printed even
// though the cases never compare it.
void PrintTo(const ServerStatus& status, std::ostream* out) {
  if (const auto* online = std::get_if<Online>(&status)) {
    *out << "Online{dev=" << online->dev << ", rtt_ms=" << online->rtt_ms << "}";
  } else if (const auto* mismatch = std::get_if<VersionMismatch>(&status)) {
    *out << "VersionMismatch{\"" << mismatch->message << "\"}";
  } else {
    *out << "Offline{\"" << std::get<Offline>(status).message << "\"}";
  }
}

namespace {

using namespace std::chrono_literals;
using tls_server::FakeGameServer;
using tls_server::Family;
using tls_server::Greeting;
using tls_server::Leaf;
using tls_server::Pongs;
using tls_server::Script;
using tls_server::Transport;
using tls_server::Trickle;
using Reason = protocol::codec::DisconnectReason;

// Waits that a loaded machine never runs out of for an answer that comes; the time-out cases take
// one of them.
constexpr ProbeTimeouts kTimeouts{.connect = 10s, .io = 5s};

// Trusts exactly the certificates in pem, the development root by default. On failure it records a
// failed expectation and returns nullptr, which the probe then receives as its configuration.
tls::SharedClientConfig dev_root_config(std::string pem = std::string(tls_server::dev_root_pem())) {
  auto config = tls::client_config(pem);
  EXPECT_TRUE(config.has_value()) << config.error().message();
  return config ? *config : nullptr;
}

// The server lives 60 s, well beyond any probe here; nullptr on failure lets callers stop with
// ASSERT_NE.
std::unique_ptr<FakeGameServer> start_server(Script script, Family family = Family::Ipv4) {
  auto server = FakeGameServer::start(std::move(script), family, 60s);
  EXPECT_TRUE(server.has_value()) << server.error();
  return server ? std::move(*server) : nullptr;
}

// All probes send the build's fingerprint and protocol version and use the generous kTimeouts.
ServerStatus probe(std::string_view address, tls::SharedClientConfig config = dev_root_config()) {
  return run_probe_for_testing(address, PROTOCOL_FINGERPRINT, PROTOCOL_VERSION, kTimeouts, std::move(config));
}

// A host name instead of the server's numeric address, so the probe resolves a name and checks the
// certificate against a DNS name.
std::string localhost_address(const FakeGameServer& server) { return "localhost:" + std::to_string(server.port()); }

// Starts from the default Script (TLS 1.3, a good certificate, accept) and lets the lambda change
// only the fields a case is about.
Script with(auto adjust) {
  Script script;
  adjust(script);
  return script;
}

// Every certificate failure starts with this text and ends with the verification reason in
// parentheses.
constexpr std::string_view kNotTrusted = "secure connection failed: the server's certificate is not trusted ";

struct ProbeCase {
  std::string name;
  Script script;
  ServerStatus expected;  // for Online, rtt_ms is not compared
};

// A refusal with the default reason becomes VersionMismatch carrying the server's text, while any
// other reason becomes Offline with the reason's name and the text. After the handshake, both a
// bare TCP end and a TLS close_notify read as the same closed message. Extra frames before Accept
// are skipped, and one wrong nonce is tolerated, but wrong nonces forever or no pong time out.
std::vector<ProbeCase> probe_cases() {
  return {
      {"Accept", Script{}, Online{.dev = false}},
      {"AcceptDev", with([](Script& s) { s.dev = true; }), Online{.dev = true}},
      {"RefuseVersionMismatch", with([](Script& s) { s.greeting = Greeting::Refuse; }),
       VersionMismatch{"Please update"}},
      {"RefuseKicked", with([](Script& s) {
         s.greeting = Greeting::Refuse;
         s.refuse_reason = Reason::Kicked;
       }),
       Offline{"server refused the connection (Kicked): Please update"}},
      {"RefuseDuplicateLogin", with([](Script& s) {
         s.greeting = Greeting::Refuse;
         s.refuse_reason = Reason::DuplicateLogin;
         s.refuse_text = "";
       }),
       Offline{"server refused the connection (DuplicateLogin): "}},
      {"RefusalTextControlsEscaped", with([](Script& s) {
         s.greeting = Greeting::Refuse;
         s.refuse_text = "new\nversion\x1b[2J\t\x7f\xc2\x9b ok \xc3\xa9";
       }),
       VersionMismatch{"new\\nversion\\u{1b}[2J\\t\\u{7f}\\u{9b} ok \xc3\xa9"}},
      {"Tls12OnlyServer", with([](Script& s) { s.transport = Transport::Tls12Only; }),
       Offline{"secure connection failed: tlsv1 alert protocol version"}},
      {"PlainTcpSilent", with([](Script& s) {
         s.transport = Transport::PlainTcp;
         s.greeting = Greeting::Silent;
       }),
       Offline{"no answer to the secure handshake (timed out)"}},
      {"PlainTcpClosesAtOnce", with([](Script& s) {
         s.transport = Transport::PlainTcp;
         s.greeting = Greeting::Close;
       }),
       Offline{"secure connection failed: the server closed the connection (does it run TLS?)"}},
      {"PlainTcpRawBytes", with([](Script& s) {
         s.transport = Transport::PlainTcp;
         s.greeting = Greeting::SendRaw;
         // An HTTP answer where a TLS record should come yields the "does not speak TLS" hint,
         // unlike a silent server (time-out) or a closing one.
         const std::string_view reply = "HTTP/1.1 400 Bad Request\r\n\r\n";
         s.raw.assign(reply.begin(), reply.end());
       }),
       Offline{"secure connection failed: the server does not speak TLS (an old or development "
               "server?)"}},
      {"LeafOfAnotherCa", with([](Script& s) { s.leaf = Leaf::OtherCa; }),
       Offline{std::string(kNotTrusted) + "(unable to get local issuer certificate)"}},
      {"ExpiredLeaf", with([](Script& s) { s.leaf = Leaf::Expired; }),
       Offline{std::string(kNotTrusted) + "(certificate has expired)"}},
      {"LeafForAnotherHost", with([](Script& s) { s.leaf = Leaf::WrongHost; }),
       Offline{std::string(kNotTrusted) + "(IP address mismatch)"}},
      {"SelfSignedLeaf", with([](Script& s) { s.leaf = Leaf::SelfSigned; }),
       Offline{std::string(kNotTrusted) + "(self-signed certificate)"}},
      {"SilentAfterHandshake", with([](Script& s) { s.greeting = Greeting::Silent; }),
       Offline{"no answer (timed out)"}},
      {"TcpEndWithoutTlsClose", with([](Script& s) { s.greeting = Greeting::Close; }),
       Offline{"connection closed by the server"}},
      {"TlsCloseThenTcpEnd", with([](Script& s) { s.greeting = Greeting::CloseNotify; }),
       Offline{"connection closed by the server"}},
      {"ExtraFramesBeforeAccept", with([](Script& s) { s.greeting = Greeting::ExtraFramesThenAccept; }), Online{}},
      {"AcceptWithTrailingByte", with([](Script& s) {
         s.greeting = Greeting::SendRaw;
         // The expected message says one byte is left after a complete message, so extra bytes in
         // a frame are refused, not ignored.
         s.raw = {0x0b, 0x00, 0x00, 0x00, 0x02, 0x00, 1, 0, 2, 3, 0, 0, 0, 1, 0xff};
       }),
       Offline{"bad message from server: 1 trailing byte(s) after message"}},
      {"FrameAboveTheLimit", with([](Script& s) {
         s.greeting = Greeting::SendRaw;
         // The error comes from the header alone: the probe refuses the frame without waiting for
         // a body that never arrives, so this is no time-out.
         s.raw = {0x70, 0x11, 0x01, 0x00};  // 70000 body bytes announced, none sent
       }),
       Offline{"bad frame from server: frame body length 70000 exceeds limit 65536"}},
      {"PongTooLate", with([](Script& s) {
         s.pongs = Pongs::Delayed;
         s.pong_delay = 10s;  // twice the probe's wait
       }),
       Offline{"no answer (timed out)"}},
      {"WrongNonceFirst", with([](Script& s) { s.pongs = Pongs::WrongNonceFirst; }), Online{}},
      {"WrongNoncesForever", with([](Script& s) { s.pongs = Pongs::WrongNonceForever; }),
       Offline{"no answer (timed out)"}},
      {"NoPong", with([](Script& s) { s.pongs = Pongs::Silent; }), Offline{"no answer (timed out)"}},
      {"RefuseBetweenPings", with([](Script& s) {
         s.pongs = Pongs::RefuseAfterFirst;
         // The refusal arrives after the first pong, so it is reported as "server closed:" with
         // the newline escaped, not as a version mismatch.
         s.refuse_text = "Kicked by\nadmin";
       }),
       Offline{"server closed: Kicked by\\nadmin"}},
      {"OneByteRecords", with([](Script& s) {
         s.dev = true;
         // Each TLS record carries one byte, so every frame and message must be assembled across
         // many reads.
         s.one_byte_records = true;
       }),
       Online{.dev = true}},
  };
}

// Lets gtest show a parameter by its case name instead of the bytes of the struct.
void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class ProbeAgainst : public testing::TestWithParam<ProbeCase> {};

// Online cases check only dev, not rtt, and require three pings with non-decreasing nonces. Other
// cases compare the status exactly. Whenever the server decoded a hello, it must have had no
// problem with it. Every TLS 1.3 case with a good leaf must reach the hello, including the refusal
// and time-out cases.
TEST_P(ProbeAgainst, GivesTheExactStatus) {
  const ProbeCase& c = GetParam();
  auto server = start_server(c.script);
  ASSERT_NE(server, nullptr);

  const ServerStatus status = probe(server->address());
  const tls_server::Observed seen = server->finish();

  if (std::holds_alternative<Online>(c.expected)) {
    ASSERT_TRUE(std::holds_alternative<Online>(status)) << testing::PrintToString(status);
    EXPECT_EQ(std::get<Online>(status).dev, std::get<Online>(c.expected).dev);
    ASSERT_EQ(seen.ping_nonces.size(), 3u);
    EXPECT_LE(seen.ping_nonces[0], seen.ping_nonces[1]);
    EXPECT_LE(seen.ping_nonces[1], seen.ping_nonces[2]);
  } else {
    EXPECT_EQ(status, c.expected);
  }
  if (seen.hello) {
    EXPECT_EQ(seen.hello_problem, "");
  }
  if (c.script.transport == Transport::Tls13 && c.script.leaf == Leaf::Good) {
    EXPECT_TRUE(seen.hello.has_value()) << seen.server_error;
  }
}

// Case names become test names, so they must stay unique and be valid gtest name characters.
INSTANTIATE_TEST_SUITE_P(ServerBehaviours, ProbeAgainst, testing::ValuesIn(probe_cases()),
                         [](const testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

// The hello must carry the exact protocol version, fingerprint and Launcher client kind, and a
// name built from "launcher/" and the build's version string.
TEST(Probe, SendsTheExpectedHello) {
  auto server = start_server(Script{});
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(std::holds_alternative<Online>(probe(server->address())));
  const auto seen = server->finish();
  ASSERT_TRUE(seen.hello.has_value());
  EXPECT_EQ(seen.hello->protocol_version, 7);
  EXPECT_EQ(seen.hello->protocol_fingerprint, 0x12B63342u);
  EXPECT_EQ(seen.hello->client_kind, protocol::codec::ClientKind::Launcher);
  EXPECT_EQ(seen.hello->client_name, "launcher/" TSM_LAUNCHER_VERSION);
}

// rtt_ms is measured on answered pings, so a 200 ms pong delay puts it at 200 or more.
TEST(Probe, MeasuresTheRoundTripOfAnAnsweredPing) {
  auto server = start_server(with([](Script& s) {
    s.pongs = Pongs::Delayed;
    s.pong_delay = 200ms;
  }));
  ASSERT_NE(server, nullptr);
  const ServerStatus status = probe(server->address());
  ASSERT_TRUE(std::holds_alternative<Online>(status)) << testing::PrintToString(status);
  EXPECT_GE(std::get<Online>(status).rtt_ms, 200u);
  // Each nonce counts the milliseconds since the Accept; the delays push the later ones up.
  const auto seen = server->finish();
  ASSERT_EQ(seen.ping_nonces.size(), 3u);
  EXPECT_GE(seen.ping_nonces[2], 400u);
}

// An address given as an IP literal is matched against the certificate's IP entries, and a name
// against its DNS entries. So a DNS-only leaf passes by name but fails by address, and a leaf for
// another host gives "hostname mismatch" here but "IP address mismatch" in the address-based case
// above.
TEST(Probe, ChecksTheServerNameAsDnsNameOrAddress) {
  struct Case {
    Leaf leaf;
    bool by_name;          // "localhost:port" in place of "127.0.0.1:port"
    std::string expected;  // empty: online
  };
  const Case cases[] = {
      {Leaf::Good, true, ""},
      {Leaf::Good, false, ""},
      {Leaf::DnsOnly, true, ""},
      {Leaf::DnsOnly, false, std::string(kNotTrusted) + "(IP address mismatch)"},
      {Leaf::WrongHost, true, std::string(kNotTrusted) + "(hostname mismatch)"},
  };
  for (const auto& c : cases) {
    auto server = start_server(with([&](Script& s) { s.leaf = c.leaf; }));
    ASSERT_NE(server, nullptr);
    const auto address = c.by_name ? localhost_address(*server) : server->address();
    const ServerStatus status = probe(address);
    if (c.expected.empty()) {
      EXPECT_TRUE(std::holds_alternative<Online>(status)) << address << ": " << testing::PrintToString(status);
    } else {
      EXPECT_EQ(status, ServerStatus(Offline{c.expected})) << address;
    }
  }
}

// Skipped instead of failed where the machine has no IPv6 loopback.
TEST(Probe, ServesIpv6) {
  auto server = FakeGameServer::start(Script{}, Family::Ipv6, 60s);
  if (!server) GTEST_SKIP() << "no IPv6 loopback: " << server.error();
  const ServerStatus status = probe((*server)->address());
  EXPECT_TRUE(std::holds_alternative<Online>(status)) << testing::PrintToString(status);
}

// The unrelated CA comes first in the PEM, so success shows that every certificate is loaded, not
// just the first.
TEST(Probe, TrustsEveryCertificateOfThePem) {
  auto unrelated = tls_server::make_ca("unrelated");
  ASSERT_TRUE(unrelated.has_value());
  auto server = start_server(Script{});
  ASSERT_NE(server, nullptr);
  const auto config = dev_root_config(unrelated->certificate_pem() + std::string(tls_server::dev_root_pem()));
  const ServerStatus status = probe(server->address(), config);
  EXPECT_TRUE(std::holds_alternative<Online>(status)) << testing::PrintToString(status);
}

TEST(Probe, RefusesAServerOfAnotherRootEvenWithAValidChain) {
  // The configuration trusts only what it is given: a good dev-root leaf under another root fails.
  auto other = tls_server::make_ca("other root");
  ASSERT_TRUE(other.has_value());
  auto server = start_server(Script{});
  ASSERT_NE(server, nullptr);
  const ServerStatus status = probe(server->address(), dev_root_config(other->certificate_pem()));
  EXPECT_EQ(status, ServerStatus(Offline{std::string(kNotTrusted) + "(unable to get local issuer certificate)"}));
}

using tsm::testing::closed_port;

// Bad ports (missing, 0, 65536, non-digits, a leading zero, a sign) fail as resolve errors with a
// fixed message. The .invalid host keeps whatever detail the resolver adds after the prefix. A
// closed port gives the refused message, and [::1] only has to end Offline.
TEST(Probe, ReportsAddressAndConnectionFailures) {
  // A port with nothing listening, so a connect there is refused.
  const std::uint16_t closed = closed_port();
  const std::string refused = "127.0.0.1:" + std::to_string(closed);
  struct Case {
    std::string address;
    std::string expected_start;
    bool whole;  // the text is the whole message
  };
  const Case cases[] = {
      {"127.0.0.1", "cannot resolve 127.0.0.1: invalid socket address", true},
      {"127.0.0.1:65536", "cannot resolve 127.0.0.1:65536: invalid port value", true},
      {"127.0.0.1:port", "cannot resolve 127.0.0.1:port: invalid port value", true},
      {"host.invalid:7777", "cannot resolve host.invalid:7777: ", false},
      {refused, "connection refused (server not running)", true},
      {"127.0.0.1:0", "cannot resolve 127.0.0.1:0: invalid port value", true},
      // A port is plain digits: no sign, no leading zero.
      {"127.0.0.1:0" + std::to_string(closed),
       "cannot resolve 127.0.0.1:0" + std::to_string(closed) + ": invalid port value", true},
      {"127.0.0.1:+" + std::to_string(closed),
       "cannot resolve 127.0.0.1:+" + std::to_string(closed) + ": invalid port value", true},
      {"[::1]:" + std::to_string(closed_port()), "", false},  // refused, or no IPv6 at all
  };
  for (const auto& c : cases) {
    const ServerStatus status = probe(c.address);
    ASSERT_TRUE(std::holds_alternative<Offline>(status)) << c.address;
    const std::string& message = std::get<Offline>(status).message;
    if (c.whole) {
      EXPECT_EQ(message, c.expected_start) << c.address;
    } else {
      EXPECT_TRUE(message.starts_with(c.expected_start)) << c.address << ": " << message;
      EXPECT_GT(message.size(), c.expected_start.size()) << c.address;
    }
  }
}

// The settings check, which also judges the command line's --server, and the probe read a port alike:
// what the check lets through, the probe connects to, and what it refuses, the probe cannot resolve.
TEST(Probe, ReadsThePortAsTheSettingsCheckDoes) {
  // The port is closed, so every address ends Offline. The test only asks whether the probe got
  // past port parsing, and requires that to match what validate_server accepts, for both an IP
  // literal and a name.
  const std::string port = std::to_string(closed_port());
  for (const std::string& text : {port, "0" + port, "00" + port, "+" + port, "-" + port, " " + port, port + " ",
                                  std::string("0"), std::string("65536"), std::string("65535"), std::string("")}) {
    for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
      const std::string address = host + ":" + text;
      const bool accepted = !config::validate_server(address).has_value();
      const ServerStatus status = probe(address);
      ASSERT_TRUE(std::holds_alternative<Offline>(status)) << address;
      const bool resolved = std::get<Offline>(status).message.find("invalid port value") == std::string::npos;
      EXPECT_EQ(accepted, resolved) << address << ": " << std::get<Offline>(status).message;
    }
  }
}

// Consecutive results of one family are collapsed, so families lists the order in which the
// resolver offers them.
TEST(Probe, TriesTheNextAddressWhenOneRefuses) {
  // Where "localhost" names both loopback addresses, the server listens on the second one only.
  const auto addresses = platform::resolve_stream("localhost", 7777, false);
  ASSERT_TRUE(addresses.has_value()) << addresses.error();
  std::vector<tsm::testing::net::Family> families;
  for (const auto& address : *addresses) {
    const auto parts = tsm::testing::net::address_parts(address.storage);
    ASSERT_TRUE(parts.has_value());
    if (families.empty() || families.back() != parts->family) families.push_back(parts->family);
  }
  if (families.size() < 2) GTEST_SKIP() << "localhost names one address family here";

  // Listening only on the second family makes the first connect attempt fail; Online proves the
  // probe went on to the next address.
  auto server = start_server(Script{}, families[1] == tsm::testing::net::Family::Ipv4 ? Family::Ipv4 : Family::Ipv6);
  ASSERT_NE(server, nullptr);
  const ServerStatus status = probe(localhost_address(*server));
  EXPECT_TRUE(std::holds_alternative<Online>(status)) << testing::PrintToString(status);
}

TEST(Probe, RefusesAHostThatIsNoServerName) {
  // The resolver takes "127.1" for 127.0.0.1; as a certificate name it is neither address nor DNS.
  auto server = start_server(with([](Script& s) {
    s.transport = Transport::PlainTcp;
    s.greeting = Greeting::Silent;
  }));
  ASSERT_NE(server, nullptr);
  // The server is silent plain TCP, so this exact message, instead of a handshake time-out, shows
  // that the name is refused before any TLS starts.
  const ServerStatus status = probe("127.1:" + std::to_string(server->port()));
  EXPECT_EQ(status, ServerStatus(Offline{"127.1 is not a valid server name (DNS name or IP address)"}));
}

// A zero connect wait and a zero I/O wait are each refused, with the same message.
TEST(Probe, RefusesZeroTimeouts) {
  auto server = start_server(Script{});
  ASSERT_NE(server, nullptr);
  const auto config = dev_root_config();
  for (const ProbeTimeouts timeouts :
       {ProbeTimeouts{.connect = 0s, .io = 1s}, ProbeTimeouts{.connect = 1s, .io = 0s}}) {
    const ServerStatus status =
        run_probe_for_testing(server->address(), PROTOCOL_FINGERPRINT, PROTOCOL_VERSION, timeouts, config);
    EXPECT_EQ(status, ServerStatus(Offline{"Invalid argument"}));
  }
}

TEST(Probe, ReportsABrokenPinnedConfigurationWithoutConnecting) {
  // A 500 ms lifetime is enough, since no connection is expected.
  auto server = FakeGameServer::start(Script{}, Family::Ipv4, 500ms);
  ASSERT_TRUE(server.has_value()) << server.error();
  const PinnedConfig broken = std::unexpected(std::string("trusted CA: no PEM certificate in it"));
  const ServerStatus status =
      probe_with_for_testing(broken, (*server)->address(), PROTOCOL_FINGERPRINT, PROTOCOL_VERSION, kTimeouts);
  // The configuration error is reported with the "broken pinned CA: " prefix, and accepted_tcp
  // stays false, so the probe never connects.
  EXPECT_EQ(status, ServerStatus(Offline{"broken pinned CA: trusted CA: no PEM certificate in it"}));
  EXPECT_FALSE((*server)->finish().accepted_tcp);
}

// Both racing first callers must get the same object, and a later call must return the same
// configuration value.
TEST(PinnedConfig, IsBuiltOnceForConcurrentFirstCallers) {
  const PinnedConfig* seen[2] = {};
  std::thread first([&] { seen[0] = &init_pinned_config(); });
  std::thread second([&] { seen[1] = &init_pinned_config(); });
  first.join();
  second.join();
  EXPECT_EQ(seen[0], seen[1]);
  ASSERT_TRUE(seen[0]->has_value()) << seen[0]->error();
  EXPECT_EQ(seen[0]->value(), init_pinned_config().value());
}

TEST(PinnedConfig, ProbesWithTheBuiltInRoot) {
  // probe_server uses the built-in root, and the fake server's leaf chains to the development
  // root, so the test only makes sense when the two roots match.
  if (tls::builtin_root_pem() != tls_server::dev_root_pem()) {
    GTEST_SKIP() << "the build trusts another root than the development root";
  }
  auto server = start_server(Script{});
  ASSERT_NE(server, nullptr);
  const ServerStatus status = probe_server(server->address(), PROTOCOL_FINGERPRINT, PROTOCOL_VERSION, kTimeouts);
  EXPECT_TRUE(std::holds_alternative<Online>(status)) << testing::PrintToString(status);
}

// A socket connected to the fake server's IPv4 port.
Socket connected_to(const FakeGameServer& server) {
  // Numeric resolution of the IPv4 loopback must give exactly one address.
  const auto addresses = platform::resolve_stream("127.0.0.1", server.port(), true);
  EXPECT_TRUE(addresses.has_value() && addresses->size() == 1);
  // An empty Socket after a recorded failure lets the caller's tls_connect fail instead of the
  // test crashing.
  if (!addresses || addresses->empty()) return Socket();
  auto socket = platform::connect_stream(addresses->front(), std::chrono::steady_clock::now() + 30s);
  EXPECT_TRUE(socket.has_value()) << platform::socket_error_text(socket.error());
  return socket ? std::move(*socket) : Socket();
}

// A final dot marks an absolute DNS name and is dropped before the certificate check. "localhost."
// matches, while "other.localhost." still fails as a hostname mismatch.
TEST(TlsConnect, ChecksAnAbsoluteDnsNameWithoutItsFinalDot) {
  struct Case {
    std::string host;
    std::string expected;  // empty: the handshake succeeds
  };
  const Case cases[] = {
      {"localhost.", ""},
      {"other.localhost.", std::string(kNotTrusted) + "(hostname mismatch)"},
  };
  for (const auto& c : cases) {
    auto server = start_server(Script{});
    ASSERT_NE(server, nullptr);
    auto stream = tls_connect(connected_to(*server), c.host, dev_root_config(), WaitLimits{.io = 1s});
    if (c.expected.empty()) {
      EXPECT_TRUE(stream.has_value()) << c.host << ": " << stream.error();
    } else {
      ASSERT_FALSE(stream.has_value()) << c.host;
      EXPECT_EQ(stream.error(), c.expected) << c.host;
    }
  }
}

TEST(TlsConnect, SurvivesASendThatCannotGoOut) {
  // A send on a connection whose sending side is shut fails with EPIPE; without MSG_NOSIGNAL, SIGPIPE
  // would end this test.
  auto pair = tsm::testing::net::connected_pair();
  ASSERT_TRUE(pair.has_value()) << pair.error();
  // The send side is shut before any handshake, so the very first TLS write fails.
  tsm::testing::net::shutdown_send(pair->first.handle());
  Socket ours(static_cast<platform::NativeSocket>(pair->first.release()));
  auto stream = tls_connect(std::move(ours), "localhost", dev_root_config(), WaitLimits{.io = 1s});
  ASSERT_FALSE(stream.has_value());
  // The failure becomes an ordinary handshake error carrying the system's text for the failed
  // send.
  EXPECT_EQ(stream.error(), "secure connection failed: Broken pipe");
}

// The same raw text goes through each path where server text reaches the status: the version
// refusal, a refusal with a reason, and a refusal between pings.
TEST(Probe, EscapesServerTextOnEveryPath) {
  // A right-to-left override, a line separator, a zero-width space and a private-use character.
  const std::string raw =
      "Update \xe2\x80\xae"
      "exe.txt\xe2\x80\xa8"
      "now\xe2\x80\x8b!\xee\x80\x80";
  const std::string shown = "Update \\u{202e}exe.txt\\u{2028}now\\u{200b}!\\u{e000}";
  // Checked first, so a failure in the cases below points at the probe's paths and not at
  // escape_text itself.
  ASSERT_EQ(release_manifest::escape_text(raw), shown);
  struct Case {
    Script script;
    ServerStatus expected;
  };
  const Case cases[] = {
      {with([&](Script& s) {
         s.greeting = Greeting::Refuse;
         s.refuse_text = raw;
       }),
       VersionMismatch{shown}},
      {with([&](Script& s) {
         s.greeting = Greeting::Refuse;
         s.refuse_reason = Reason::Kicked;
         s.refuse_text = raw;
       }),
       Offline{"server refused the connection (Kicked): " + shown}},
      {with([&](Script& s) {
         s.pongs = Pongs::RefuseAfterFirst;
         s.refuse_text = raw;
       }),
       Offline{"server closed: " + shown}},
  };
  for (const auto& c : cases) {
    auto server = start_server(c.script);
    ASSERT_NE(server, nullptr);
    const ServerStatus status = probe(server->address());
    EXPECT_EQ(status, c.expected) << testing::PrintToString(status);
  }
}

// Waits short enough for a whole probe limit of a few seconds; the trickling servers below send a
// byte ten times within each single wait, so only the probe's deadline can end the wait.
constexpr ProbeTimeouts kShortTimeouts{.connect = 1s, .io = 1s};

// The limit is the connect wait plus five I/O waits: 3 s + 5 x 3 s = 18 s, and 1 s + 5 x 1 s = 6
// s. A sum or product past the nanosecond range saturates: io = max/4 times five overflows and
// yields max.
TEST(ProbeLimit, IsOneConnectAndFiveIoWaitsSaturating) {
  EXPECT_EQ(probe_limit({.connect = 3s, .io = 3s}), 18s);
  EXPECT_EQ(probe_limit(kShortTimeouts), 6s);
  constexpr auto kMax = std::chrono::nanoseconds::max();
  EXPECT_EQ(probe_limit({.connect = kMax, .io = 1s}), kMax);
  EXPECT_EQ(probe_limit({.connect = 1s, .io = kMax / 4}), kMax);
}

// A byte every 100 ms means no single 1 s wait expires. The probe must therefore end at its 6 s
// overall limit, with the time-out message of the phase the trickle was in. A hello is seen only
// when the trickle starts after the handshake.
TEST(ProbeLimit, EndsAProbeOfATricklingServer) {
  struct Case {
    std::string name;
    Trickle trickle;
    std::string expected;
  };
  const Case cases[] = {
      {"handshake", Trickle::Handshake, "no answer to the secure handshake (timed out)"},
      {"greeting", Trickle::AfterHandshake, "no answer (timed out)"},
  };
  const auto limit = probe_limit(kShortTimeouts);
  for (const auto& c : cases) {
    auto server = start_server(with([&](Script& s) {
      s.trickle = c.trickle;
      s.trickle_every = 100ms;
    }));
    ASSERT_NE(server, nullptr);
    const auto started = std::chrono::steady_clock::now();
    const ServerStatus status = run_probe_for_testing(server->address(), PROTOCOL_FINGERPRINT, PROTOCOL_VERSION,
                                                      kShortTimeouts, dev_root_config());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(status, ServerStatus(Offline{c.expected})) << c.name << ": " << testing::PrintToString(status);
    // No single wait ran out: the trickle kept the probe going until its deadline ended it.
    EXPECT_GE(took, limit - 100ms) << c.name;
    EXPECT_LT(took, limit + 20s) << c.name;  // far less than the server's lifetime
    const auto seen = server->finish();
    EXPECT_EQ(seen.hello.has_value(), c.trickle == Trickle::AfterHandshake) << c.name;
  }
}

}  // namespace
}  // namespace launcher::status
