/*
 * Checks the fixed-width texts YYYY-MM-DD and YYYY-MM-DDTHH:MM:SSZ, and formats Unix seconds in
 * the second form. The checks go by character position. The length is tested first, so the indexed
 * reads that follow stay in range. Each field is range-checked on its own, but the day is not
 * compared with the month, so a day of 31 passes in any month. Formatting clamps the seconds to
 * the span that keeps the year at four digits.
 */
#include "release_manifest/timestamp.hpp"

#include <chrono>
#include <initializer_list>

namespace release_manifest::timestamp {
namespace {

constexpr std::int64_t kLatestSeconds = 253402300799;  // 9999-12-31T23:59:59Z

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The two digits at `pos` as a number; the caller checked that they are digits.
int two_digits(std::string_view text, std::size_t pos) { return (text[pos] - '0') * 10 + (text[pos + 1] - '0'); }

bool digits_at(std::string_view text, std::initializer_list<std::size_t> positions) {
  for (std::size_t pos : positions) {
    // Every position must be below text.size(); the callers' length checks guarantee this.
    if (!is_digit(text[pos])) {
      return false;
    }
  }
  return true;
}

bool date_part_ok(std::string_view text) {
  if (text[4] != '-' || text[7] != '-' || !digits_at(text, {0, 1, 2, 3, 5, 6, 8, 9})) {
    return false;
  }
  const int month = two_digits(text, 5);
  const int day = two_digits(text, 8);
  // The month must be 1 to 12 and the day 1 to 31, whatever the month.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Appends `value` (not negative) in decimal with at least `width` digits.
void append_padded(std::string& out, std::int64_t value, std::size_t width) {
  // For example, value 7 with width 2 gives "07", while 12345 with width 4 stays "12345".
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

bool is_date(std::string_view text) { return text.size() == 10 && date_part_ok(text); }

bool is_timestamp(std::string_view text) {
  if (text.size() != 20 || !date_part_ok(text)) {
    return false;
  }
  if (text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z' ||
      !digits_at(text, {11, 12, 14, 15, 17, 18})) {
    return false;
  }
  // A second of 60 is accepted, so a leap second such as "…T23:59:60Z" passes.
  return two_digits(text, 11) <= 23 && two_digits(text, 14) <= 59 && two_digits(text, 17) <= 60;
}

std::string timestamp_from_unix_seconds(std::int64_t seconds) {
  // Negative seconds clamp to the epoch and large ones to kLatestSeconds, so the output is always
  // 20 characters.
  if (seconds < 0) {
    seconds = 0;
  }
  if (seconds > kLatestSeconds) {
    seconds = kLatestSeconds;
  }
  const std::int64_t days = seconds / 86400;
  const std::int64_t second_of_day = seconds % 86400;
  // Proleptic Gregorian date of a day count since 1970-01-01 (days are never negative here).
  const std::int64_t z = days + 719468;
  // Counting days from a March 1 epoch, in 400-year eras of 146097 days, makes February the last
  // month of each year, so leap days need no special case.
  const std::int64_t era = z / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  // This subtracts the leap days inside the era to find the March-based year. For seconds 0: z =
  // 719468, era = 4, day_of_era = 135080, year_of_era = (135080 - 92 + 3 - 0) / 365 = 369.
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // mp is the month counted from March (0 = March). Continuing the example, day_of_year = 306 and
  // mp = 1532 / 153 = 10.
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year. The example gives month 1, day 1 and
  // year 369 + 1600 + 1 = 1970, so the output is "1970-01-01T00:00:00Z".
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  std::string out;
  out.reserve(20);
  append_padded(out, year, 4);
  out.push_back('-');
  append_padded(out, month, 2);
  out.push_back('-');
  append_padded(out, day, 2);
  out.push_back('T');
  append_padded(out, second_of_day / 3600, 2);
  out.push_back(':');
  append_padded(out, second_of_day / 60 % 60, 2);
  out.push_back(':');
  append_padded(out, second_of_day % 60, 2);
  out.push_back('Z');
  return out;
}

std::string utc_now_text() {
  const auto now = std::chrono::system_clock::now();
  // floor rounds times before the epoch down to a negative count, which the formatter then clamps
  // to 0.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return timestamp_from_unix_seconds(static_cast<std::int64_t>(seconds));
}

}  // namespace release_manifest::timestamp
