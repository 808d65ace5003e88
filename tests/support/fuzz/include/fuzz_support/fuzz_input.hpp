#pragma once
// FuzzInput: reads a fuzz input as a stream of choices. Every read takes the bytes it needs from the
// front; once the input is used up every read gives zero (or an empty text), so any input, even an
// empty one, builds a complete value and the same bytes always build the same value.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

namespace tsm::fuzzing {

class FuzzInput {
 public:
  explicit FuzzInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  // The next byte, or 0.
  [[nodiscard]] std::uint8_t byte();
  [[nodiscard]] bool flag() { return (byte() & 1) != 0; }
  // A number in [0, max] from as many bytes as `max` needs.
  [[nodiscard]] std::uint64_t number(std::uint64_t max);
  // True with a chance of about 1 in `n` (n > 0); with the input used up, false.
  [[nodiscard]] bool one_in(unsigned n) { return !empty() && byte() % n == 0; }
  // One of `choices` (not empty).
  template <typename Choices>
  [[nodiscard]] const auto& pick(const Choices& choices) {
    return choices[static_cast<std::size_t>(number(std::size(choices) - 1))];
  }
  // A length (number(max_size)), then that many bytes taken as they are.
  [[nodiscard]] std::string text(std::size_t max_size);
  // Everything not read yet; the input is used up afterwards.
  [[nodiscard]] std::span<const std::uint8_t> rest();

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace tsm::fuzzing
