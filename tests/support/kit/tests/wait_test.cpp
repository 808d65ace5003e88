#include "test_kit/wait.hpp"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace tsm::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(WaitUntil, CallsTheConditionUntilItHolds) {
  for (const int holds_on : {1, 2, 9}) {
    int calls = 0;
    EXPECT_TRUE(wait_until([&] { return ++calls == holds_on; }, 60s)) << holds_on;
    EXPECT_EQ(calls, holds_on);
  }
}

// The last call comes once the limit is over, so that what holds by then is seen; a limit that is
// over already (or negative) still calls the condition once.
TEST(WaitUntil, GivesUpAfterACallAtTheEndOfTheLimit) {
  for (const Clock::duration limit : {Clock::duration(30ms), Clock::duration(0s), Clock::duration(-1s)}) {
    std::vector<Clock::time_point> calls;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(wait_until(
        [&] {
          calls.push_back(Clock::now());
          return false;
        },
        limit));
    ASSERT_FALSE(calls.empty());
    EXPECT_GE(calls.back() - start, limit) << limit.count();
    if (limit <= Clock::duration::zero()) {
      EXPECT_EQ(calls.size(), 1u) << limit.count();
    }
  }
}

}  // namespace
}  // namespace tsm::testing
