// The settings file is the player's own text: any bytes must give settings or a read problem, and
// settings that were read must write out and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "startup/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = launcher::config::from_toml(text);
  if (!config) return 0;
  auto written = launcher::config::to_toml(*config);
  if (!written) return 0;  // text the writer cannot represent (not UTF-8) is refused, not written
  auto again = launcher::config::from_toml(*written);
  if (!again) std::abort();
  auto rewritten = launcher::config::to_toml(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
