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
  for (;;) {
    // The time is read before the call, so that the last call comes at or after the end even where a
    // sleep returns a little early (as under Wine).
    const Clock::time_point now = Clock::now();
    if (condition()) return true;
    if (now >= end) return false;
    std::this_thread::sleep_for(std::min(pause, end - now));
    pause = std::min(2 * pause, kLongestPause);
  }
}

}  // namespace tsm::testing
