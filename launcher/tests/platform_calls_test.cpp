#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/c_library.hpp"
#include "platform/net.hpp"
#include "platform/net_shared.hpp"

namespace launcher::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A listening TCP socket on 127.0.0.1 and a port the system chose.
struct Listener {
  Socket socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t port = 0;

  Listener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(socket.fd(), 4), 0);
    EXPECT_EQ(::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
  }

  [[nodiscard]] Socket accept() const { return Socket(::accept4(socket.fd(), nullptr, nullptr, SOCK_CLOEXEC)); }
};

SocketAddress loopback(std::uint16_t port) {
  auto addresses = resolve_stream("127.0.0.1", port, true);
  EXPECT_TRUE(addresses.has_value()) << addresses.error();
  EXPECT_EQ(addresses->size(), 1u);
  return addresses->front();
}

bool close_on_exec(NativeSocket socket) { return (::fcntl(socket, F_GETFD) & FD_CLOEXEC) != 0; }

// The Windows side has no strerror or gai_strerror of its own with these texts: its tables must say
// what glibc says.
TEST(PlatformNet, TextTablesSayWhatGlibcSays) {
  const int codes[] = {EINTR,        EBADF,         EACCES,       EFAULT,      EINVAL,        EMFILE,
                       ENOMEM,       EAGAIN,        EWOULDBLOCK,  EINPROGRESS, EALREADY,      ENOTSOCK,
                       EDESTADDRREQ, EMSGSIZE,      EPROTOTYPE,   ENOPROTOOPT, EPROTONOSUPPORT, EOPNOTSUPP,
                       EAFNOSUPPORT, EADDRINUSE,    EADDRNOTAVAIL, ENETDOWN,   ENETUNREACH,   ENETRESET,
                       ECONNABORTED, ECONNRESET,    ENOBUFS,      EISCONN,     ENOTCONN,      ETIMEDOUT,
                       ECONNREFUSED, EHOSTUNREACH,  EPIPE};
  for (const int code : codes) {
    const auto text = net_shared::known_socket_error_text(code);
    ASSERT_TRUE(text.has_value()) << code;
    EXPECT_EQ(*text, std::strerror(code)) << code;
    EXPECT_EQ(socket_error_text(code), std::strerror(code)) << code;
  }
  EXPECT_FALSE(net_shared::known_socket_error_text(ENOENT).has_value());

  using net_shared::ResolveFailure;
  const std::pair<ResolveFailure, int> failures[] = {
      {ResolveFailure::NoName, EAI_NONAME},     {ResolveFailure::Again, EAI_AGAIN},
      {ResolveFailure::Fail, EAI_FAIL},         {ResolveFailure::NoData, EAI_NODATA},
      {ResolveFailure::Memory, EAI_MEMORY},     {ResolveFailure::Family, EAI_FAMILY},
      {ResolveFailure::Service, EAI_SERVICE},   {ResolveFailure::SockType, EAI_SOCKTYPE},
      {ResolveFailure::BadFlags, EAI_BADFLAGS}};
  for (const auto& [failure, code] : failures) {
    EXPECT_EQ(net_shared::resolve_failure_text(failure), ::gai_strerror(code)) << code;
  }
}

TEST(PlatformNet, ConnectsANonBlockingSocketThatNoChildInherits) {
  Listener listener;
  auto connected = connect_stream(loopback(listener.port), Clock::now() + 30s);
  ASSERT_TRUE(connected.has_value()) << socket_error_text(connected.error());
  const NativeSocket socket = connected->fd();
  EXPECT_TRUE(close_on_exec(socket));
  EXPECT_NE(::fcntl(socket, F_GETFL) & O_NONBLOCK, 0);

  ASSERT_TRUE(set_no_delay(socket).has_value());
  int no_delay = 0;
  socklen_t length = sizeof no_delay;
  ASSERT_EQ(::getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &no_delay, &length), 0);
  EXPECT_EQ(no_delay, 1);

  // Nothing has arrived: the receive does not wait, and a wait whose end has passed times out.
  std::uint8_t piece[16] = {};
  const auto nothing = receive_some(socket, piece);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_TRUE(nothing.error() == EAGAIN || nothing.error() == EWOULDBLOCK) << nothing.error();
  const auto passed = wait_ready(socket, Readiness::Readable, Clock::now() - 1s);
  ASSERT_FALSE(passed.has_value());
  EXPECT_EQ(passed.error(), ETIMEDOUT);

  Socket peer = listener.accept();
  ASSERT_TRUE(peer.is_open());
  const std::uint8_t hello[] = {'h', 'i'};
  const auto sent = send_some(socket, hello);
  ASSERT_TRUE(sent.has_value()) << socket_error_text(sent.error());
  EXPECT_EQ(*sent, 2u);
  ASSERT_EQ(::write(peer.fd(), "ok", 2), 2);
  ASSERT_TRUE(wait_ready(socket, Readiness::Readable, Clock::now() + 30s).has_value());
  const auto received = receive_some(socket, piece);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(piece), *received), "ok");

  // The peer's end of data is a receive of 0 bytes.
  char taken[2] = {};
  ASSERT_EQ(::read(peer.fd(), taken, sizeof taken), 2);
  EXPECT_EQ(std::string(taken, 2), "hi");
  peer = Socket();
  ASSERT_TRUE(wait_ready(socket, Readiness::Readable, Clock::now() + 30s).has_value());
  const auto end = receive_some(socket, piece);
  ASSERT_TRUE(end.has_value());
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
  EXPECT_EQ(name.error(), "Name or service not known");

  // IPv6 literals resolve with their port, as IPv4 ones do.
  const auto v6 = resolve_stream("::1", 7777, true);
  ASSERT_TRUE(v6.has_value()) << v6.error();
  ASSERT_EQ(v6->size(), 1u);
  sockaddr_in6 address{};
  std::memcpy(&address, v6->front().storage.data(), sizeof address);
  EXPECT_EQ(address.sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(address.sin6_port), 7777);
  EXPECT_EQ(v6->front().length, sizeof(sockaddr_in6));
}

TEST(PlatformNet, LibrarySocketsAreNotInheritedAndRefusalsAreRecognised) {
  Socket socket(open_socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(socket.is_open());
  EXPECT_TRUE(close_on_exec(socket.fd()));
  EXPECT_TRUE(is_connection_refused(ECONNREFUSED));
  EXPECT_FALSE(is_connection_refused(ETIMEDOUT));
  EXPECT_FALSE(is_connection_refused(0));
}

TEST(PlatformNet, ReadsAddressTexts) {
  const std::pair<const char*, std::optional<std::uint32_t>> ipv4[] = {
      {"10.1.2.3", 0x0A010203u}, {"255.255.255.255", 0xFFFFFFFFu}, {"0.0.0.0", 0u},  {"1.2.3", std::nullopt},
      {"256.1.1.1", std::nullopt}, {"1.2.3.4 ", std::nullopt},     {"::1", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, expected] : ipv4) EXPECT_EQ(parse_ipv4(text), expected) << text;

  const std::pair<const char*, bool> ipv6[] = {{"::1", true},     {"2001:db8::ff", true}, {"::ffff:1.2.3.4", true},
                                               {"[::1]", false},  {"fe80::1%lo", false},  {"1.2.3.4", false},
                                               {"1::2::3", false}, {"", false}};
  for (const auto& [text, expected] : ipv6) EXPECT_EQ(is_ipv6_address(text), expected) << text;
}

TEST(PlatformCLibrary, GivesUtcFields) {
  struct Case {
    std::time_t time;
    int year, month, day, hour, minute, second;
  };
  const Case cases[] = {{0, 70, 0, 1, 0, 0, 0},
                        {951'825'599, 100, 1, 29, 11, 59, 59},  // 2000-02-29, a leap day
                        {-1, 69, 11, 31, 23, 59, 59}};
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

TEST(PlatformCLibrary, StreamLockHoldsTheStreamUntilItGoes) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  const auto other_thread_gets_it = [stream] {
    bool got = false;
    std::thread([&] {
      got = ::ftrylockfile(stream) == 0;
      if (got) ::funlockfile(stream);
    }).join();
    return got;
  };
  {
    const StreamLock lock(stream);
    EXPECT_FALSE(other_thread_gets_it());
  }
  EXPECT_TRUE(other_thread_gets_it());
  std::fclose(stream);
}

}  // namespace
}  // namespace launcher::platform
