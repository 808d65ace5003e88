#include "texts/progress.hpp"

#include <cmath>
#include <limits>

#include "texts/i18n.hpp"

namespace launcher::progress {
namespace {

constexpr double kWindowSeconds = 4.0;
constexpr double kMinimumSpan = 0.5;
// 2^64: the first double that no 64-bit count can hold.
constexpr double kCountLimit = 18446744073709551616.0;

// A double to a count without undefined behaviour: NaN and negatives give 0, too large values the
// largest count. `x` must already be a whole number or be meant to be truncated.
[[nodiscard]] std::uint64_t saturating_count(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= kCountLimit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

[[nodiscard]] std::string two_digits(std::uint64_t value) {
  std::string text = std::to_string(value);
  if (text.size() < 2) text.insert(0, 1, '0');
  return text;
}

// The nearest whole number, exact halves to the even neighbour.
[[nodiscard]] float round_half_even(float x) {
  const float lower = std::floor(x);
  const float fraction = x - lower;
  if (fraction > 0.5f) return lower + 1.0f;
  if (fraction < 0.5f) return lower;
  return std::fmod(lower, 2.0f) == 0.0f ? lower : lower + 1.0f;
}

}  // namespace

void RateWindow::push(double seconds, std::uint64_t bytes) {
  if (!samples_.empty() && bytes < samples_.back().bytes) samples_.clear();
  samples_.push_back({seconds, bytes});
  while (samples_.size() > 2 && seconds - samples_.front().seconds > kWindowSeconds) samples_.pop_front();
}

std::optional<double> RateWindow::rate() const {
  if (samples_.empty()) return std::nullopt;
  const double span = samples_.back().seconds - samples_.front().seconds;
  if (!(span >= kMinimumSpan)) return std::nullopt;
  const std::uint64_t newest = samples_.back().bytes;
  const std::uint64_t oldest = samples_.front().bytes;
  const std::uint64_t delta = newest > oldest ? newest - oldest : 0;
  return static_cast<double>(delta) / span;
}

std::optional<double> RateWindow::eta_seconds(std::uint64_t remaining) const {
  const auto bytes_per_second = rate();
  if (!bytes_per_second || *bytes_per_second < 1.0) return std::nullopt;
  return static_cast<double>(remaining) / *bytes_per_second;
}

std::string eta_text(double seconds) {
  // std::round rounds halves away from zero; it keeps NaN and infinities for saturating_count.
  const std::uint64_t v = saturating_count(std::round(seconds));
  if (v <= 59) return i18n::translate_args("launcher.eta.seconds", {{"s", v}});
  if (v <= 3599) return i18n::translate_args("launcher.eta.minutes", {{"m", v / 60}, {"s", two_digits(v % 60)}});
  return i18n::translate_args("launcher.eta.hours", {{"h", v / 3600}, {"m", two_digits((v % 3600) / 60)}});
}

std::string speed_text(double bytes_per_second) {
  return i18n::translate_args("launcher.unit.per_s",
                              {{"size", i18n::format_size(saturating_count(std::trunc(bytes_per_second)))}});
}

std::string percent_text(float fraction) {
  float p = fraction * 100.0f;
  if (!(p > 0.0f)) p = 0.0f;
  if (p > 100.0f) p = 100.0f;
  const auto whole = static_cast<unsigned>(round_half_even(p));
  return i18n::translate_args("launcher.percent", {{"n", whole}});
}

}  // namespace launcher::progress
