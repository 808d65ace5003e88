/*
 * Puts the UTC-fields and stream-lock interface on POSIX calls: gmtime_r fills the fields,
 * flockfile and funlockfile hold the lock.
 */
#include "platform/c_library.hpp"

namespace launcher::platform {

std::optional<std::tm> utc_fields(std::time_t time) {
  std::tm fields{};
  if (::gmtime_r(&time, &fields) == nullptr) return std::nullopt;
  return fields;
}

StreamLock::StreamLock(std::FILE* stream) : stream_(stream) { ::flockfile(stream_); }

StreamLock::~StreamLock() { ::funlockfile(stream_); }

}  // namespace launcher::platform
