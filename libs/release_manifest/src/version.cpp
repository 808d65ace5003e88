// Version: parse_version and the display.
#include "release_manifest/version.hpp"

#include <charconv>

namespace release_manifest::version {
namespace {

// One piece of a version text: 1 to 10 ASCII digits, no leading zero (but "0"), at most 4294967295.
bool parse_piece(std::string_view piece, std::uint32_t& out) {
  // At most 10 digits fit in u64 before the range test. For example, "4294967296" passes the
  // length test but is refused by the range test.
  if (piece.empty() || piece.size() > 10) return false;
  // Leading zeros are refused, so "01" fails while "0" passes.
  if (piece.size() > 1 && piece[0] == '0') return false;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

std::string Version::to_string() const {
  std::string out;
  out.reserve(32);
  // 12 chars hold the 10 digits of the largest u32.
  char buf[12];
  for (const std::uint32_t number : {major, minor, patch}) {
    if (!out.empty()) out += '.';
    const auto result = std::to_chars(buf, buf + sizeof buf, number);
    out.append(buf, result.ptr);
  }
  return out;
}

std::expected<Version, ReleaseError> parse_version(std::string_view text) {
  std::uint32_t numbers[3] = {0, 0, 0};
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    // When no dot is found, substr takes the whole rest as the piece.
    const std::string_view piece = rest.substr(0, dot);
    // An empty piece also fails, so "1..3" and ".1.2" are refused. Every error carries the whole
    // input text.
    if (!parse_piece(piece, numbers[i])) return std::unexpected(ReleaseError::invalid_version(text));
    if (i < 2) {
      // The first two pieces must each be followed by a dot, so "1.2" fails here.
      if (dot == std::string_view::npos) return std::unexpected(ReleaseError::invalid_version(text));
      rest = rest.substr(dot + 1);
    } else if (dot != std::string_view::npos) {
      return std::unexpected(ReleaseError::invalid_version(text));
    }
  }
  return Version{numbers[0], numbers[1], numbers[2]};
}

}  // namespace release_manifest::version
