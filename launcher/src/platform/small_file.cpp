#include "platform/small_file.hpp"

#include <algorithm>
#include <span>
#include <system_error>

#include "common/try.hpp"

namespace launcher::platform {
namespace {

// The room read_bounded() starts with.
constexpr std::size_t kFirstPiece = 64 * 1024;

}  // namespace

IoError link_refusal() {
  return refusal(std::errc::too_many_symbolic_link_levels, "a link (only a regular file is read)");
}

std::expected<std::string, IoError> read_bounded(File& file, std::uint64_t size, std::size_t max_bytes) {
  const IoError too_large = refusal(std::errc::file_too_large, "larger than " + std::to_string(max_bytes) + " bytes");
  if (size > max_bytes) return std::unexpected(too_large);
  // The room grows with what was read, never ahead of it by what the file claims: at first a piece (or
  // the size plus the byte that shows the end, when that is less), then twice as much each time it is full.
  const std::size_t claimed = static_cast<std::size_t>(size) + 1;
  std::string out(std::min({claimed, kFirstPiece, max_bytes + 1}), '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (used > max_bytes) return std::unexpected(too_large);
      out.resize(std::min(out.size() * 2, max_bytes + 1));
    }
    TSM_TRY_ASSIGN(auto got, file.read_some(std::as_writable_bytes(std::span(out.data() + used, out.size() - used))));
    if (got == 0) break;
    used += got;
  }
  out.resize(used);
  return out;
}

}  // namespace launcher::platform
