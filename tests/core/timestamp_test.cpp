/*
 * Checks RFC 3339 formatting and parsing of Timestamp values (whole seconds plus a nanosecond
 * part), the current-time source and version-4 UUID generation. Each formatting case is parsed
 * back and compared, so the writer and the reader must agree on every listed instant.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/state/timestamp.h"
#include "core/state/uuid.h"

namespace quorvel {
namespace {

TEST(Timestamps, WrittenWithTheFewestExactFractionDigits) {
    struct Case {
        Timestamp t;
        const char* text;
    };
    // Fraction digits come in groups of three, none when nanos is zero. For example, 1,500,000 ns
    // needs four significant digits and so prints six, "001500", while 1 ns prints all nine. A
    // seconds value of -1 with nanos added forward gives the last nanosecond before the epoch.
    for (const Case& c : {Case{{1761141600, 0}, "2025-10-22T14:00:00Z"},
                          Case{{1761141600, 123456000}, "2025-10-22T14:00:00.123456Z"},
                          Case{{0, 1'500'000}, "1970-01-01T00:00:00.001500Z"},
                          Case{{0, 2'000'000}, "1970-01-01T00:00:00.002Z"},
                          Case{{0, 1}, "1970-01-01T00:00:00.000000001Z"},
                          Case{{951782400, 0}, "2000-02-29T00:00:00Z"},
                          Case{{-1, 999'999'999}, "1969-12-31T23:59:59.999999999Z"},
                          Case{{253402300799, 0}, "9999-12-31T23:59:59Z"}}) {
        EXPECT_EQ(format_rfc3339(c.t), c.text);
        auto back = parse_rfc3339(c.text);
        ASSERT_TRUE(back.ok()) << c.text;
        EXPECT_EQ(*back, c.t) << c.text;
    }
}

TEST(Timestamps, ReadAnyOffsetAndConvertToUtc) {
    struct Case {
        const char* text;
        Timestamp t;
    };
    // The offset is subtracted to get UTC, so 16:00 at +02:00 equals 14:00Z. Lowercase t and z and
    // a space separator are accepted, and fraction digits past nine are cut off rather than
    // rounded.
    for (const Case& c : {Case{"2025-10-22T16:00:00+02:00", {1761141600, 0}},
                          Case{"2025-10-22T09:30:00.5-04:30", {1761141600, 500'000'000}},
                          Case{"2025-10-22t14:00:00z", {1761141600, 0}},
                          Case{"2025-10-22 14:00:00Z", {1761141600, 0}},
                          Case{"2025-10-22T14:00:00.1234567891234Z", {1761141600, 123456789}},
                          Case{"2025-10-22T14:00:00-00:00", {1761141600, 0}}}) {
        auto r = parse_rfc3339(c.text);
        ASSERT_TRUE(r.ok()) << c.text;
        EXPECT_EQ(*r, c.t) << c.text;
    }
    // Rejected inputs cover missing time or offset, an out-of-range month, day or hour, an empty
    // fraction, an offset without a colon, trailing text and a two-digit year.
    for (const char* bad :
         {"", "2025-10-22", "2025-10-22T14:00:00", "2025-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
          "2025-10-22T24:00:00Z", "2025-10-22T14:00:00.Z", "2025-10-22T14:00:00+0200",
          "2025-10-22T14:00:00Z ", "25-10-22T14:00:00Z"}) {
        EXPECT_FALSE(parse_rfc3339(bad).ok()) << bad;
    }
}

TEST(Timestamps, NowIsCloseToTheSystemClock) {
    const Timestamp a = now_utc();
    // The lower bound only shows the clock reads well past the epoch, and the last check shows
    // successive calls do not go backwards.
    EXPECT_GT(a.seconds, 1'700'000'000);
    EXPECT_LT(a.nanos, 1'000'000'000u);
    EXPECT_LE(a, now_utc());
}

TEST(Uuids, AreVersion4AndDistinct) {
    // 8-4-4-4-12 lower-case hex, version digit 4, variant digit 8 to b.
    const auto well_formed = [](const std::string& id) {
        if (id.size() != 36) return false;
        for (size_t i = 0; i < id.size(); ++i) {
            // These positions separate the 8-4-4-4-12 groups, so exactly these four must be
            // hyphens.
            const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
            if (hyphen != (id[i] == '-')) return false;
            // The casts to unsigned char keep bytes above 0x7F from reaching the ctype functions
            // as negative values, which those functions do not accept.
            if (!hyphen && !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
            if (!hyphen && std::isupper(static_cast<unsigned char>(id[i]))) return false;
        }
        // Index 14 holds the version digit and index 19 the variant digit.
        return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
    };
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_uuid_v4();
        EXPECT_TRUE(well_formed(id)) << id;
        // insert reports false for a repeat, so any collision among the 200 ids fails the test.
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
}

}  // namespace
}  // namespace quorvel
