/*
 * Puts the same interface on the Windows C runtime: gmtime_s fills the UTC fields, _lock_file and
 * _unlock_file hold the lock.
 */
#include "platform/c_library.hpp"

namespace launcher::platform {

std::optional<std::tm> utc_fields(std::time_t time) {
  std::tm fields{};
  if (::gmtime_s(&fields, &time) != 0) return std::nullopt;
  return fields;
}

StreamLock::StreamLock(std::FILE* stream) : stream_(stream) { ::_lock_file(stream_); }

StreamLock::~StreamLock() { ::_unlock_file(stream_); }

}  // namespace launcher::platform
