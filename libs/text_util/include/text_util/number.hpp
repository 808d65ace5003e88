#pragma once
// Small number helpers: saturating addition, bounded decimal numbers and port numbers.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace text_util {

// a + b, or the largest 64-bit value where the sum would not fit.
[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

// The value of `digits` (one or more of 0-9, leading zeros allowed, no sign) when it is at most `max`;
// nothing for any other text. Never overflows: a number of any length above `max` is nothing.
[[nodiscard]] std::optional<std::uint64_t> parse_decimal64(
    std::string_view digits, std::uint64_t max = std::numeric_limits<std::uint64_t>::max());
// The same, for a `max` of 32 bits.
[[nodiscard]] std::optional<std::uint32_t> parse_decimal(std::string_view digits, std::uint32_t max);

// A port number 1 to 65535 written in plain decimal digits: no sign, no leading zero, not 0. Nothing for
// any other text. The one rule for the port of a server address, wherever one is read.
[[nodiscard]] inline std::optional<std::uint16_t> parse_port(std::string_view digits) {
  if (digits.starts_with('0')) return std::nullopt;
  const auto value = parse_decimal(digits, 65535);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

}  // namespace text_util
