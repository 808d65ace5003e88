// The reparse data of a Windows link, which whoever made the link wrote: any bytes give a target or an
// error, and a target is never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/reparse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto target = launcher::platform::reparse::link_target(std::as_bytes(std::span(data, size)));
  if (target && target->path.empty()) std::abort();
  return 0;
}
