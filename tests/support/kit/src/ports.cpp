#include "test_kit/ports.hpp"

#include <cstdio>
#include <cstdlib>

#include "test_net/sockets.hpp"

namespace tsm::testing {

std::uint16_t closed_port() {
  const std::uint16_t port = net::unused_loopback_port();
  if (port == 0) {
    std::fprintf(stderr, "no free port on 127.0.0.1\n");
    std::abort();
  }
  return port;
}

}  // namespace tsm::testing
