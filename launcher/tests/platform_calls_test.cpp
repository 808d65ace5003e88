// The platform layer's sockets and C library calls, on every system; platform_calls_posix_test.cpp
// holds what only POSIX can show.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>

#include "platform/c_library.hpp"
#include "platform/net.hpp"
#include "platform/net_shared.hpp"
#include "socket_errors.hpp"
#include "test_net/sockets.hpp"

namespace launcher::platform {
namespace {

namespace net = tsm::testing::net;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A listening TCP socket on 127.0.0.1 and a port the system chose.
struct Listener {
  // The helper's listener owns the listening socket; `port` copies its number so tests can connect
  // without going through it.
  net::Listener listening;
  std::uint16_t port = 0;

  // A failure to listen is recorded as a test failure, but construction still completes with
  // `listening` default-constructed, so the test goes on to fail at its later assertions.
  Listener() {
    auto made = net::listen_on_loopback(net::Family::Ipv4, 0, 4);
    EXPECT_TRUE(made.has_value()) << made.error();
    if (made) listening = std::move(*made);
    port = listening.port;
  }

  // Waits up to 30 s for a queued connection. The handle is released from the helper's ownership
  // and handed to a platform Socket, so only that Socket closes it.
  [[nodiscard]] Socket accept() const {
    return Socket(static_cast<NativeSocket>(net::accept_within(listening.socket.handle(), 30s).release()));
  }
};

// The `true` flag asks for a numeric-only lookup, so the IPv4 literal yields exactly one address
// and no name service is asked.
SocketAddress loopback(std::uint16_t port) {
  auto addresses = resolve_stream("127.0.0.1", port, true);
  EXPECT_TRUE(addresses.has_value()) << addresses.error();
  EXPECT_EQ(addresses->size(), 1u);
  return addresses->front();
}

// The socket errors the platform layer names with its own English text (on POSIX also glibc's, as
// platform_calls_posix_test.cpp shows), whatever the system's own wording.
TEST(PlatformNet, SocketErrorsHaveTheTablesTexts) {
  // For every socket error code the table has its own text, and `socket_error_text` returns that
  // text rather than the system's.
  for (const int code : kSocketErrorCodes) {
    const auto text = net_shared::known_socket_error_text(code);
    ASSERT_TRUE(text.has_value()) << code;
    EXPECT_EQ(socket_error_text(code), *text) << code;
  }
  // The table covers socket errors only, so a file-system code such as ENOENT has no entry.
  EXPECT_FALSE(net_shared::known_socket_error_text(ENOENT).has_value());
  EXPECT_EQ(socket_error_text(ECONNREFUSED), "Connection refused");
  EXPECT_EQ(socket_error_text(EPIPE), "Broken pipe");
}

TEST(PlatformNet, ConnectsANonBlockingSocketThatNoChildInherits) {
  Listener listener;
  // The connect completes before anyone accepts, because the listener's backlog queues the
  // connection.
  auto connected = connect_stream(loopback(listener.port), Clock::now() + 30s);
  ASSERT_TRUE(connected.has_value()) << socket_error_text(connected.error());
  const NativeSocket socket = connected->fd();
  EXPECT_FALSE(net::is_inheritable(static_cast<net::Handle>(socket)));
  ASSERT_TRUE(set_no_delay(socket).has_value());

  // Nothing has arrived: the receive does not wait, and a wait whose end has passed times out.
  std::uint8_t piece[16] = {};
  const auto nothing = receive_some(socket, piece);
  ASSERT_FALSE(nothing.has_value());
  // Both codes are accepted because POSIX lets EAGAIN and EWOULDBLOCK be distinct values.
  EXPECT_TRUE(nothing.error() == EAGAIN || nothing.error() == EWOULDBLOCK) << nothing.error();
  const auto passed = wait_ready(socket, Readiness::Readable, Clock::now() - 1s);
  ASSERT_FALSE(passed.has_value());
  EXPECT_EQ(passed.error(), ETIMEDOUT);

  // The connection is accepted only now, after the receive and the wait above have already run on
  // it.
  Socket peer = listener.accept();
  ASSERT_TRUE(peer.is_open());
  const std::uint8_t hello[] = {'h', 'i'};
  const auto sent = send_some(socket, hello);
  ASSERT_TRUE(sent.has_value()) << socket_error_text(sent.error());
  EXPECT_EQ(*sent, 2u);
  ASSERT_TRUE(net::send_all(static_cast<net::Handle>(peer.fd()), "ok"));
  // The socket never blocks, so the test waits for "ok" to arrive before reading it into the
  // 16-byte buffer.
  ASSERT_TRUE(wait_ready(socket, Readiness::Readable, Clock::now() + 30s).has_value());
  const auto received = receive_some(socket, piece);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(piece), *received), "ok");

  // The peer's end of data is a receive of 0 bytes.
  std::array<char, 2> taken{};
  // The peer uses the test helper's own receive; the two-byte buffer takes exactly the "hi" sent
  // above.
  const net::Transfer got = net::receive_some(static_cast<net::Handle>(peer.fd()), taken);
  ASSERT_EQ(got.status, net::Io::Done);
  EXPECT_EQ(std::string(taken.data(), got.bytes), "hi");
  // Replacing the peer with an empty Socket closes its end, which is what makes the next receive
  // see the end of data.
  peer = Socket();
  ASSERT_TRUE(wait_ready(socket, Readiness::Readable, Clock::now() + 30s).has_value());
  const auto end = receive_some(socket, piece);
  ASSERT_TRUE(end.has_value());
  // An orderly end is a success carrying 0 bytes, not an error.
  EXPECT_EQ(*end, 0u);
}

TEST(PlatformNet, ReportsRefusalsAndResolverFailures) {
  std::uint16_t closed = 0;
  {
    Listener gone;
    closed = gone.port;
  }
  const auto refused = connect_stream(loopback(closed), Clock::now() + 30s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ECONNREFUSED);
  EXPECT_EQ(socket_error_text(refused.error()), "Connection refused");

  // A numeric-only lookup of a name looks nothing up.
  const auto name = resolve_stream("localhost", 7777, true);
  ASSERT_FALSE(name.has_value());
  // The text is the resolver's wording for a name that cannot be resolved.
  EXPECT_EQ(name.error(), "Name or service not known");

  // IPv6 literals resolve with their port, as IPv4 ones do.
  const auto v6 = resolve_stream("::1", 7777, true);
  ASSERT_TRUE(v6.has_value()) << v6.error();
  ASSERT_EQ(v6->size(), 1u);
  // The family and port are read back from the stored sockaddr, not from the input text.
  const auto parts = net::address_parts(v6->front().storage);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->family, net::Family::Ipv6);
  EXPECT_EQ(parts->port, 7777);
  EXPECT_EQ(v6->front().length, 28u);  // sizeof(sockaddr_in6) on both systems
}

TEST(PlatformNet, LibrarySocketsAreNotInheritedAndRefusalsAreRecognised) {
  constexpr int kInet = 2;    // AF_INET on both systems
  constexpr int kStream = 1;  // SOCK_STREAM on both systems
  // The Socket takes ownership of the descriptor that `open_socket` returns.
  Socket socket(open_socket(kInet, kStream, 0));
  ASSERT_TRUE(socket.is_open());
  EXPECT_FALSE(net::is_inheritable(static_cast<net::Handle>(socket.fd())));
  EXPECT_TRUE(is_connection_refused(ECONNREFUSED));
  EXPECT_FALSE(is_connection_refused(ETIMEDOUT));
  // A zero code means no error, so it is not a refusal.
  EXPECT_FALSE(is_connection_refused(0));
}

TEST(PlatformNet, ReadsAddressTexts) {
  const std::pair<const char*, std::optional<std::uint32_t>> ipv4[] = {
      {"10.1.2.3", 0x0A010203u},   {"255.255.255.255", 0xFFFFFFFFu}, {"0.0.0.0", 0u},       {"1.2.3", std::nullopt},
      {"256.1.1.1", std::nullopt}, {"1.2.3.4 ", std::nullopt},       {"::1", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, expected] : ipv4) EXPECT_EQ(parse_ipv4(text), expected) << text;

  // Only plain literals count, including one with a trailing IPv4 part. Brackets, a zone suffix,
  // IPv4 text, a second "::" and empty text are all refused.
  const std::pair<const char*, bool> ipv6[] = {
      {"::1", true},         {"2001:db8::ff", true}, {"::ffff:1.2.3.4", true}, {"[::1]", false},
      {"fe80::1%lo", false}, {"1.2.3.4", false},     {"1::2::3", false},       {"", false}};
  for (const auto& [text, expected] : ipv6) EXPECT_EQ(is_ipv6_address(text), expected) << text;
}

TEST(PlatformCLibrary, GivesUtcFields) {
  struct Case {
    std::time_t time;
    int year, month, day, hour, minute, second;
  };
  // `tm_year` counts from 1900 and `tm_mon` from 0. Time 0 gives 70/0/1, which is 1970-01-01.
  // 951825599 is 951782400 (2000-02-29 00:00) plus 43199 s, giving 11:59:59.
  const Case cases[] = {{0, 70, 0, 1, 0, 0, 0}, {951'825'599, 100, 1, 29, 11, 59, 59}};  // 2000-02-29, a leap day
  for (const Case& c : cases) {
    const auto fields = utc_fields(c.time);
    ASSERT_TRUE(fields.has_value()) << c.time;
    EXPECT_EQ(fields->tm_year, c.year) << c.time;
    EXPECT_EQ(fields->tm_mon, c.month) << c.time;
    EXPECT_EQ(fields->tm_mday, c.day) << c.time;
    EXPECT_EQ(fields->tm_hour, c.hour) << c.time;
    EXPECT_EQ(fields->tm_min, c.minute) << c.time;
    EXPECT_EQ(fields->tm_sec, c.second) << c.time;
  }
}

}  // namespace
}  // namespace launcher::platform
