#pragma once
// Byte sizes as the launcher shows them: "{n} B" below 1024, then KB, MB, GB and TB (steps of 1024)
// with one decimal below 100 and none from 100 on, e.g. "176 MB", "1.5 KB".

#include <cstdint>
#include <string>

namespace text_util {

enum class SizeUnit : std::uint8_t { B, KB, MB, GB, TB };

// A size split into its number and unit: the number in plain digits with "." as the decimal point (the
// caller puts in a language's own separator and unit name).
struct SizeParts {
  std::string number;
  SizeUnit unit = SizeUnit::B;
};

// `bytes` in the largest unit (up to TB) that keeps the number at 1 or more; the decimal is the
// correctly rounded one of the exact quotient, a tie going to the even digit.
[[nodiscard]] SizeParts size_parts(std::uint64_t bytes);

// The English form, "{number} {unit}": for the engine's own English texts.
[[nodiscard]] std::string english_size(std::uint64_t bytes);

}  // namespace text_util
