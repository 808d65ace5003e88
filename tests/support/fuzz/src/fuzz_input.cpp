#include "fuzz_support/fuzz_input.hpp"

#include <algorithm>

namespace tsm::fuzzing {

std::uint8_t FuzzInput::byte() {
  if (bytes_.empty()) return 0;
  const std::uint8_t value = bytes_.front();
  bytes_ = bytes_.subspan(1);
  return value;
}

std::uint64_t FuzzInput::number(std::uint64_t max) {
  if (max == 0) return 0;
  std::uint64_t value = 0;
  for (std::uint64_t span = max; span != 0 && !bytes_.empty(); span >>= 8) value = (value << 8) | byte();
  return max == UINT64_MAX ? value : value % (max + 1);
}

std::string FuzzInput::text(std::size_t max_size) {
  const std::uint64_t asked = number(max_size);  // read before the size of what is left is taken
  const std::size_t size = std::min<std::size_t>(asked, bytes_.size());
  std::string out(reinterpret_cast<const char*>(bytes_.data()), size);
  bytes_ = bytes_.subspan(size);
  return out;
}

std::span<const std::uint8_t> FuzzInput::rest() {
  const auto all = bytes_;
  bytes_ = {};
  return all;
}

}  // namespace tsm::fuzzing
