#pragma once
// The thread-safe C library calls whose names and forms differ between systems.

#include <cstdio>
#include <ctime>
#include <optional>

namespace launcher::platform {

// The calendar fields of `time` in UTC (gmtime_r; gmtime_s on Windows); nothing when the system cannot
// represent it. Any thread may call it.
[[nodiscard]] std::optional<std::tm> utc_fields(std::time_t time);

// Holds the lock of a C stream (flockfile; _lock_file on Windows) for the value's lifetime, so that
// what one thread writes through the stream meanwhile is not interleaved with another's.
class StreamLock {
 public:
  explicit StreamLock(std::FILE* stream);
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;
  ~StreamLock();

 private:
  std::FILE* stream_;
};

}  // namespace launcher::platform
