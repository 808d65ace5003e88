/*
 * Formats integers with a locale's digit grouping, chooses the plural category for a count, and
 * substitutes named {placeholders} in message patterns.
 */
#include "i18n/text.hpp"

#include <charconv>

namespace i18n::text {
namespace {

[[nodiscard]] std::string group(std::string_view sign, std::uint64_t magnitude, const locales::Locale& locale) {
  // Twenty digits hold any uint64_t, so to_chars always fits this buffer.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  const auto count = static_cast<std::size_t>(end - digits);
  std::string out;
  // Grouping needs at least group_min_digits digits and a non-empty separator: with "," and
  // minimum 4, 1234567 gives "1,234,567", while minimum 5 leaves 1234 as "1234".
  const bool grouped = count >= locale.group_min_digits && !locale.group_sep.empty();
  out.reserve(sign.size() + count + (grouped ? (count / 3) * locale.group_sep.size() : 0));
  out += sign;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t following = count - i;
    if (grouped && i > 0 && following % 3 == 0) out += locale.group_sep;
    out += digits[i];
  }
  return out;
}

}  // namespace

std::size_t plural_category(locales::PluralRule rule, std::uint64_t n) {
  // OneOther puts 1 in category 0 and every other count in 1. The other rule gives 0 for 1, 21 and
  // 101; 1 for 2–4 and 22–24; 2 for 0, 5–20, 25 and 111.
  if (rule == locales::PluralRule::OneOther) return n == 1 ? 0 : 1;
  const std::uint64_t ones = n % 10;
  const std::uint64_t tens = n % 100;
  if (ones == 1 && tens != 11) return 0;
  if (ones < 2 || ones > 4) return 2;
  if (tens >= 10 && tens <= 19) return 2;
  return 1;
}

std::string interpolate(std::string_view pattern, std::span<const Arg> args) {
  std::string out;
  out.reserve(pattern.size() + 16);
  while (true) {
    const std::size_t open = pattern.find('{');
    if (open == std::string_view::npos) {
      out += pattern;
      return out;
    }
    out += pattern.substr(0, open);
    // An unclosed '{' and everything after it is copied unchanged.
    const std::size_t close = pattern.find('}', open + 1);
    if (close == std::string_view::npos) {
      out += pattern.substr(open);
      return out;
    }
    const std::string_view name = pattern.substr(open + 1, close - open - 1);
    const Arg* found = nullptr;
    for (const Arg& arg : args) {
      if (arg.name == name) {
        found = &arg;
        break;
      }
    }
    // An unknown name keeps its braces, so "{x}" stays "{x}"; inserted values are never rescanned,
    // so braces inside a value stay literal.
    if (found != nullptr) {
      out += found->value;
    } else {
      out += pattern.substr(open, close - open + 1);
    }
    pattern.remove_prefix(close + 1);
  }
}

std::string format_integer(std::int64_t n, const locales::Locale& locale) {
  // For INT64_MIN, with "," and minimum 4, the branch below yields "-9,223,372,036,854,775,808".
  if (n >= 0) return group("", static_cast<std::uint64_t>(n), locale);
  // Negating in unsigned arithmetic keeps the smallest value exact.
  return group("-", 0 - static_cast<std::uint64_t>(n), locale);
}

std::string format_unsigned(std::uint64_t n, const locales::Locale& locale) { return group("", n, locale); }

}  // namespace i18n::text
