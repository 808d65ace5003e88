// Feeds arbitrary bytes to the catalogue parser: it must return a catalogue or an error, never crash,
// and a catalogue it returns must satisfy the parser's guarantees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "i18n/po.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = i18n::po::parse_po(text);
  if (!parsed) {
    if (parsed.error().line == 0 || parsed.error().message.empty()) std::abort();
    return 0;
  }
  for (const auto& entry : parsed->entries) {
    if (entry.msgid.empty() || entry.msgstr.empty() || entry.msgstr.size() > 10) std::abort();
  }
  return 0;
}
