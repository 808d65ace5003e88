#pragma once
// Text primitives: plural categories, named placeholders and digit grouping.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "i18n/locales.hpp"

namespace i18n::text {

struct Arg {
  std::string_view name;
  std::string_view value;
};

// The plural category of `n`: one_other gives 0 for 1 and 1 otherwise; east_slavic gives 0 (1, 21,
// 101 …), 1 (2-4, 22-24 …) or 2 (0, 5-20, 25-30, 111 …).
[[nodiscard]] std::size_t plural_category(locales::PluralRule rule, std::uint64_t n);

// Replaces every "{name}" of `pattern` by the value of the first argument of that name. A placeholder
// without an argument stays as written, text from an unmatched '{' on is copied unchanged, values are
// not scanned again. `pattern` is never interpreted in any other way.
[[nodiscard]] std::string interpolate(std::string_view pattern, std::span<const Arg> args);

// The decimal text of `n`, its digits in groups of three joined by the locale's group_sep when it has
// at least group_min_digits digits (and the separator is not empty).
[[nodiscard]] std::string format_integer(std::int64_t n, const locales::Locale& locale);

// The same for an unsigned value, which is written as it is over the whole 64-bit range.
[[nodiscard]] std::string format_unsigned(std::uint64_t n, const locales::Locale& locale);

}  // namespace i18n::text
