// The readers of the install folder's state files take whatever is on disk: any bytes must give a
// value or "absent", and what the writers write must read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/channel_memory.hpp"
#include "engine/state.hpp"

namespace {

template <typename Parse, typename Write>
void round_trip(std::string_view text, Parse parse, Write write) {
  auto value = parse(text);
  if (!value) return;
  const auto written = write(*value);
  auto again = parse(written);
  if (!again || write(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text, launcher::state::parse_index_text, launcher::state::index_text);
  round_trip(text, launcher::state::parse_manifest_text, launcher::state::manifest_text);
  round_trip(text, launcher::channel_memory::parse_channel_memory, launcher::channel_memory::channel_memory_text);
  return 0;
}
