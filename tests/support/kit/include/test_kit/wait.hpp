#pragma once
// Waiting for a condition in a test, a test server or a child program of a test: polling, never
// sleeping a fixed time as the proof that something came first.

#include <chrono>
#include <functional>

namespace tsm::testing {

// Calls `condition` until it returns true or `limit` has passed; whether it did. The first call is at
// once and the last one at or after the end of `limit`, so that a condition that holds by then is never
// missed. The pauses between calls grow from a millisecond to a tenth of a second: a condition that
// soon holds is seen soon, one that costs a process run is not run thousands of times. Give `limit` as
// far beyond what a machine six times oversubscribed needs; the wait ends as soon as the condition
// holds. Any thread may call it; `condition` runs on the calling thread.
[[nodiscard]] bool wait_until(const std::function<bool()>& condition, std::chrono::steady_clock::duration limit);

}  // namespace tsm::testing
