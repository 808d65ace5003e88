#pragma once
// Ports for the tests of what a refused connection does.

#include <cstdint>

namespace tsm::testing {

// A port of 127.0.0.1 that nothing listens on: bound, then closed again (test_net's
// unused_loopback_port()). Never 0: aborts the test program when the system gives no port.
[[nodiscard]] std::uint16_t closed_port();

}  // namespace tsm::testing
