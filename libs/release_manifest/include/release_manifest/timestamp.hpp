#pragma once
// Dates (YYYY-MM-DD) and UTC timestamps (YYYY-MM-DDTHH:MM:SSZ). Both have fixed widths and zero-padded
// fields, so comparing two of them as text orders them in time.

#include <cstdint>
#include <string>
#include <string_view>

namespace release_manifest::timestamp {

// Exactly YYYY-MM-DD with month 01-12 and day 01-31 (the day is not checked against the month).
[[nodiscard]] bool is_date(std::string_view text);

// Exactly YYYY-MM-DDTHH:MM:SSZ with month 01-12, day 01-31, hour 00-23, minute 00-59, second 00-60.
[[nodiscard]] bool is_timestamp(std::string_view text);

// The timestamp of `seconds` since 1970-01-01T00:00:00Z. Times before the epoch give the epoch; times
// after 9999-12-31T23:59:59Z give that time, so the result always has a four-digit year.
[[nodiscard]] std::string timestamp_from_unix_seconds(std::int64_t seconds);

// The current UTC time as a timestamp (whole seconds, same bounds as above).
[[nodiscard]] std::string utc_now_text();

}  // namespace release_manifest::timestamp
