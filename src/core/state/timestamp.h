// UTC instants with nanosecond resolution, and their RFC 3339 text form.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel {

/// An instant: whole seconds since 1970-01-01T00:00:00Z plus nanoseconds (0 to 999,999,999).
struct Timestamp {
    int64_t seconds = 0;
    uint32_t nanos = 0;
    friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

/// The current time from the system clock.
Timestamp now_utc();

/// Today's date in local time as "YYYY-MM-DD" (the default title of a new conversation).
std::string today_local_date();

/// The instant in the local time zone (the TZ environment variable, else the system's) to the
/// minute, with its offset from UTC. Example: {1761141600, 0} in Europe/Berlin ->
/// "2025-10-22 16:00 +02:00".
std::string format_local_minute(Timestamp t);

/// RFC 3339 in UTC with "Z"; a fraction only when non-zero: 3, 6 or 9 digits, the fewest that
/// hold it exactly. Example: {0, 1'500'000} -> "1970-01-01T00:00:00.001500Z".
std::string format_rfc3339(Timestamp t);

/// Reads any RFC 3339 date-time (any offset, any number of fraction digits; digits past the
/// ninth are dropped) and converts it to UTC.
Result<Timestamp> parse_rfc3339(std::string_view text);

}  // namespace quorvel
