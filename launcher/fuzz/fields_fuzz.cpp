// Small texts from outside: a patch server's Content-Range header and the LAUNCHER_LOG variable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/http.hpp"
#include "startup/log_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)launcher::http::parse_content_range(text);
  (void)launcher::log::Filter::parse(text);
  return 0;
}
