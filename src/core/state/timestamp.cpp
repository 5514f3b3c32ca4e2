/*
 * Converts between Timestamp (seconds since the Unix epoch plus nanoseconds) and text.
 * format_rfc3339 and parse_rfc3339 handle the UTC wire form and turn dates into day counts through
 * days_from_civil and civil_from_days. Two functions give local-time displays through the C
 * library's localtime_r.
 */
#include "core/state/timestamp.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace quorvel {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so January and February belong to the previous year and the leap
    // day falls at the end of the year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Trace for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, so 4*146097+135080-719468
    // = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month, day;
};

Civil civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Adds one to the year for January and February, undoing the March-based count used in
    // days_from_civil.
    return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool is_leap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(int64_t y, unsigned m) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Expects a month from 1 to 12; parse_rfc3339 checks the range first, and the || stops before
    // this call is reached.
    return m == 2 && is_leap(y) ? 29 : DAYS[m - 1];
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, size_t& pos, size_t n, unsigned& out) {
    // On failure pos is not moved, but out may already hold some of the digits.
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<unsigned>(c - '0');
    }
    pos += n;
    return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

Timestamp now_utc() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    int64_t seconds = ns / 1'000'000'000;
    int64_t nanos = ns % 1'000'000'000;
    // Integer division rounds toward zero, so times before 1970 are moved down: -1.5 s gives -1 s
    // and -500000000 ns, which becomes -2 s and 500000000 ns.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        --seconds;
    }
    return {seconds, static_cast<uint32_t>(nanos)};
}

std::string format_rfc3339(Timestamp t) {
    int64_t days = t.seconds / 86400;
    int64_t secs = t.seconds % 86400;
    // Same flooring as in now_utc: seconds = -1 gives days = -1 and secs = 86399, that is
    // 1969-12-31T23:59:59.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    const Civil c = civil_from_days(days);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                  secs / 3600, secs / 60 % 60, secs % 60);
    // With zero nanoseconds no fraction is written; otherwise the shortest of 3, 6 or 9 digits
    // that is exact: 120000000 gives ".120", 1000 gives ".000001" and 1500 gives ".000001500".
    if (t.nanos == 0) {
    } else if (t.nanos % 1'000'000 == 0) {
        out += fmt::format(".{:03}", t.nanos / 1'000'000);
    } else if (t.nanos % 1'000 == 0) {
        out += fmt::format(".{:06}", t.nanos / 1'000);
    } else {
        out += fmt::format(".{:09}", t.nanos);
    }
    out += 'Z';
    return out;
}

Result<Timestamp> parse_rfc3339(std::string_view s) {
    auto bad = [&] { return fail(fmt::format("invalid RFC 3339 date-time: {}", s)); };
    size_t pos = 0;
    unsigned year, month, day, hour, minute, second;
    if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) ||
        !expect(s, pos, '-') || !digits(s, pos, 2, day))
        return bad();
    // Accepts 'T', 't' or a space between the date and the time.
    if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return bad();
    ++pos;
    if (!digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute) ||
        !expect(s, pos, ':') || !digits(s, pos, 2, second))
        return bad();
    // Allows second 60 (a leap second); it is counted as the first second of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        return bad();

    uint32_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t count = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits past the ninth are consumed but dropped, which truncates rather than rounds.
            if (count < 9) nanos = nanos * 10 + static_cast<uint32_t>(s[pos] - '0');
            ++count;
            ++pos;
        }
        if (count == 0) return bad();
        // Scales a short fraction up to nanoseconds: ".5" gives 5 times 10^8 = 500000000.
        for (size_t i = count; i < 9; ++i) nanos *= 10;
    }

    int64_t offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const bool negative = s[pos] == '-';
        ++pos;
        unsigned oh, om;
        if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 ||
            om > 59)
            return bad();
        // "+02:00" gives 7200, which is subtracted below, so 12:00+02:00 becomes 10:00 UTC.
        offset = (static_cast<int64_t>(oh) * 60 + om) * 60;
        if (negative) offset = -offset;
    } else {
        return bad();
    }
    // Anything after the zone makes the whole text invalid.
    if (pos != s.size()) return bad();

    const int64_t seconds =
        days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return Timestamp{seconds, nanos};
}

std::string today_local_date() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

std::string format_local_minute(Timestamp t) {
    const std::time_t seconds = static_cast<std::time_t>(t.seconds);
    std::tm local{};
    // Falls back to UTC RFC 3339 text when localtime_r fails.
    if (!localtime_r(&seconds, &local)) return format_rfc3339(t);  // beyond the C library's years
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    // tm_gmtoff is in seconds east of UTC; -19800 gives -330 minutes, which is printed as
    // "-05:30".
    const long offset_minutes = local.tm_gmtoff / 60;
    const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    return fmt::format("{} {}{:02}:{:02}", text, offset_minutes < 0 ? '-' : '+', magnitude / 60,
                       magnitude % 60);
}

}  // namespace quorvel
