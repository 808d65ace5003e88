#pragma once
// Transfer progress: the rate window over the recent byte counts of a run, and the texts of the
// remaining time, the speed and the percentage in the language in force.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace launcher::progress {

// The recent (seconds, bytes) samples of one transfer. Not thread-safe; its owner guards it.
// After every push the window holds at most two samples or spans at most 4 s, and its byte counts never
// decrease from oldest to newest.
class RateWindow {
 public:
  // Adds a sample. A byte count below the newest one starts the window afresh.
  void push(double seconds, std::uint64_t bytes);
  // Bytes per second over the window; nothing when it is empty or spans less than 0.5 s.
  [[nodiscard]] std::optional<double> rate() const;
  // Seconds left for `remaining` bytes; nothing without a rate of at least 1 byte per second.
  [[nodiscard]] std::optional<double> eta_seconds(std::uint64_t remaining) const;
  void clear() { samples_.clear(); }

 private:
  struct Sample {
    double seconds = 0;
    std::uint64_t bytes = 0;
  };
  std::deque<Sample> samples_;
};

// "{s} s", "{m} min {s} s" or "{h} h {m} min" (two-digit minutes and seconds after the first unit).
// NaN and negative values count as 0, values too large for a 64-bit count as the largest count.
[[nodiscard]] std::string eta_text(double seconds);
// The size text of the whole bytes per second followed by "/s"; NaN and negative values count as 0.
[[nodiscard]] std::string speed_text(double bytes_per_second);
// The percentage of a fraction, as a whole number from 0 to 100 (halves to even); NaN counts as 0.
[[nodiscard]] std::string percent_text(float fraction);

}  // namespace launcher::progress
