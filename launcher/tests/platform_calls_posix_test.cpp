// What only POSIX shows of the platform layer's sockets and C library calls: the error texts are
// glibc's own, a connected socket's flags, times before 1970, and a stream lock that another thread
// cannot take.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/c_library.hpp"
#include "platform/net.hpp"
#include "platform/net_shared.hpp"
#include "platform/thread.hpp"
#include "socket_errors.hpp"
#include "test_net/sockets.hpp"

namespace launcher::platform {
namespace {

using namespace std::chrono_literals;

// The Windows side has no strerror or gai_strerror of its own with these texts: its tables must say
// what glibc says.
TEST(PlatformNetPosix, TextTablesSayWhatGlibcSays) {
  for (const int code : kSocketErrorCodes) {
    const auto text = net_shared::known_socket_error_text(code);
    ASSERT_TRUE(text.has_value()) << code;
    EXPECT_EQ(*text, std::strerror(code)) << code;
    EXPECT_EQ(socket_error_text(code), std::strerror(code)) << code;
  }

  using net_shared::ResolveFailure;
  const std::pair<ResolveFailure, int> failures[] = {
      {ResolveFailure::NoName, EAI_NONAME},    {ResolveFailure::Again, EAI_AGAIN},
      {ResolveFailure::Fail, EAI_FAIL},        {ResolveFailure::NoData, EAI_NODATA},
      {ResolveFailure::Memory, EAI_MEMORY},    {ResolveFailure::Family, EAI_FAMILY},
      {ResolveFailure::Service, EAI_SERVICE},  {ResolveFailure::SockType, EAI_SOCKTYPE},
      {ResolveFailure::BadFlags, EAI_BADFLAGS}};
  for (const auto& [failure, code] : failures) {
    EXPECT_EQ(net_shared::resolve_failure_text(failure), ::gai_strerror(code)) << code;
  }
}

TEST(PlatformNetPosix, ConnectedSocketIsNonBlockingWithoutDelay) {
  auto listener = tsm::testing::net::listen_on_loopback();
  ASSERT_TRUE(listener.has_value()) << listener.error();
  auto addresses = resolve_stream("127.0.0.1", listener->port, true);
  ASSERT_TRUE(addresses.has_value() && addresses->size() == 1);
  auto connected = connect_stream(addresses->front(), std::chrono::steady_clock::now() + 30s);
  ASSERT_TRUE(connected.has_value()) << socket_error_text(connected.error());
  const NativeSocket socket = connected->fd();
  EXPECT_NE(::fcntl(socket, F_GETFL) & O_NONBLOCK, 0);

  ASSERT_TRUE(set_no_delay(socket).has_value());
  int no_delay = 0;
  socklen_t length = sizeof no_delay;
  ASSERT_EQ(::getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &no_delay, &length), 0);
  EXPECT_EQ(no_delay, 1);
}

// glibc represents the times before 1970 as well (Windows' gmtime_s does not: there utc_fields gives
// nothing for them).
TEST(PlatformCLibraryPosix, GivesUtcFieldsBefore1970) {
  const auto fields = utc_fields(-1);
  ASSERT_TRUE(fields.has_value());
  const auto& f = *fields;
  EXPECT_EQ(std::tuple(f.tm_year, f.tm_mon, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec),
            std::tuple(69, 11, 31, 23, 59, 59));
}

TEST(PlatformCLibraryPosix, StreamLockHoldsTheStreamUntilItGoes) {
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

// The body runs on a thread of its own that carries its name before the body starts, as the system's
// tools show it.
TEST(PlatformThread, TheBodyRunsUnderItsName) {
  std::string seen;
  std::thread::id body_thread;
  auto started = start_thread("download-body", [&] {
    char name[16] = {};
    (void)::pthread_getname_np(::pthread_self(), name, sizeof name);
    seen = name;
    body_thread = std::this_thread::get_id();
  });
  ASSERT_TRUE(started.has_value()) << started.error().message();
  const std::thread::id started_id = started->get_id();
  started->join();
  EXPECT_EQ(seen, "download-body");
  EXPECT_EQ(body_thread, started_id);
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace launcher::platform
