#include "test_kit/wait.hpp"

#include <algorithm>
#include <thread>

namespace tsm::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr Clock::duration kFirstPause = std::chrono::milliseconds(1);
constexpr Clock::duration kLongestPause = std::chrono::milliseconds(100);

}  // namespace

bool wait_until(const std::function<bool()>& condition, Clock::duration limit) {
  const Clock::time_point end = Clock::now() + std::max(limit, Clock::duration::zero());
  Clock::duration pause = kFirstPause;
  while (!condition()) {
    const Clock::time_point now = Clock::now();
    if (now >= end) return false;
    std::this_thread::sleep_for(std::min(pause, end - now));
    pause = std::min(2 * pause, kLongestPause);
  }
  return true;
}

}  // namespace tsm::testing
