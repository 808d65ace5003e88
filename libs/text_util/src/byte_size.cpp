#include "text_util/byte_size.hpp"

#include <array>
#include <charconv>
#include <string_view>

namespace text_util {

SizeParts size_parts(std::uint64_t bytes) {
  constexpr double kStep = 1024.0;
  if (bytes < 1024) return {.number = std::to_string(bytes), .unit = SizeUnit::B};
  double x = static_cast<double>(bytes) / kStep;
  auto unit = SizeUnit::KB;
  while (x >= kStep && unit != SizeUnit::TB) {
    x /= kStep;
    unit = static_cast<SizeUnit>(static_cast<std::uint8_t>(unit) + 1);
  }
  // to_chars writes the correctly rounded decimal of the exact binary value, ties to even.
  char buffer[64];
  const int decimals = x >= 100.0 ? 0 : 1;
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, decimals).ptr;
  return {.number = std::string(buffer, end), .unit = unit};
}

std::string english_size(std::uint64_t bytes) {
  static constexpr std::array<std::string_view, 5> kUnits = {"B", "KB", "MB", "GB", "TB"};
  SizeParts parts = size_parts(bytes);
  return parts.number + " " + std::string(kUnits[static_cast<std::size_t>(parts.unit)]);
}

}  // namespace text_util
