/*
 * Pins down how RFC 3339 times are written and read. The writer turns a clock time into UTC text
 * with a chosen fraction, the strict reader must take that text back to the same time, and the
 * general reader accepts more forms and is judged by the canonical text it returns. Expected times
 * come from one helper that builds them from calendar fields.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

#include <chrono>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace time_test {

namespace {

using namespace kivora_base;
using namespace std::chrono;

// Adds the time of day to the date's midnight in UTC, then casts to the clock's own tick, which
// may be coarser than a nanosecond.
system_clock::time_point at(int y, unsigned m, unsigned d, int h, int mi, int s, nanoseconds ns = {}) {
    return system_clock::time_point(duration_cast<system_clock::duration>(
        sys_days(year(y) / month(m) / day(d)).time_since_epoch() + hours(h) + minutes(mi) + seconds(s) + ns));
}

TEST(Rfc3339, WritesUtcWithTheChosenFraction) {
    const auto t = at(2024, 2, 29, 23, 5, 9, milliseconds(500));
    // Without a fraction the half second is cut off, not rounded up: 9.5 s is written as 09.
    EXPECT_EQ(format_rfc3339_utc(t), "2024-02-29T23:05:09Z");
    EXPECT_EQ(format_rfc3339_utc(t, Rfc3339Fraction::millis), "2024-02-29T23:05:09.500Z");
    EXPECT_EQ(format_rfc3339_utc(t, Rfc3339Fraction::trimmed), "2024-02-29T23:05:09.5Z");
    const auto whole = at(1970, 1, 1, 0, 0, 0);
    EXPECT_EQ(format_rfc3339_utc(whole, Rfc3339Fraction::trimmed), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_rfc3339_utc(whole, Rfc3339Fraction::millis), "1970-01-01T00:00:00.000Z");
    // This time lies before the epoch, at -0.876543 s. The second has to be rounded down to -1,
    // leaving the fraction .123457; rounding toward zero would give the wrong second.
    EXPECT_EQ(
        format_rfc3339_utc(at(1969, 12, 31, 23, 59, 59, microseconds(123457)), Rfc3339Fraction::trimmed),
        "1969-12-31T23:59:59.123457Z");
    const std::string now = now_rfc3339();
    EXPECT_EQ(now.back(), 'Z');
    EXPECT_TRUE(parse_rfc3339_utc(now).has_value()) << now;
}

TEST(Rfc3339, StrictUtcReaderRoundTripsTheWriter) {
    const auto t = at(2031, 7, 4, 12, 0, 1, nanoseconds(120000000));
    EXPECT_EQ(parse_rfc3339_utc("2031-07-04T12:00:01.12Z"), t);
    EXPECT_EQ(parse_rfc3339_utc(format_rfc3339_utc(t, Rfc3339Fraction::trimmed)), t);
    // The strict form has capital T and Z, no numeric offset (not even +00:00), no second 60, one
    // to nine fraction digits after a point, and no surrounding spaces.
    for (const char* bad :
         {"2031-07-04t12:00:01Z", "2031-07-04T12:00:01z", "2031-07-04T12:00:01+00:00", "2031-07-04T12:00:60Z",
          "2031-07-04T12:00:01", "2031-07-04T12:00:01.Z", "2031-07-04T12:00:01.1234567890Z",
          " 2031-07-04T12:00:01Z", "2031-07-04T12:00:01Z ",
          // valid text, but beyond what the system clock can hold
          "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z"})
        EXPECT_FALSE(parse_rfc3339_utc(bad).has_value()) << bad;
}

TEST(Rfc3339, GeneralReaderGivesCanonicalTextAndRefusesImpossibleDates) {
    struct Case {
        const char* text;
        const char* canonical; // nullptr = refused
    };
    // Only the letter case is normalised: the offset, a -00:00 and the zeros of .000 stay as
    // written. Second 60 passes here, though the strict reader refuses it. 1900 has no 29
    // February, being divisible by 100 but not by 400; 2000 has one.
    const Case cases[] = {
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"2024-02-29t00:00:00z", "2024-02-29T00:00:00Z"},
        {"2024-05-01T10:00:00.000+02:00", "2024-05-01T10:00:00.000+02:00"},
        {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
        {"2024-05-01T10:00:00-00:00", "2024-05-01T10:00:00-00:00"},
        {"2023-02-29T00:00:00Z", nullptr},
        {"1900-02-29T00:00:00Z", nullptr},
        {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
        {"2024-13-01T00:00:00Z", nullptr},
        {"2024-04-31T00:00:00Z", nullptr},
        {"2024-01-01T24:00:00Z", nullptr},
        {"2024-01-01T23:60:00Z", nullptr},
        {"2024-01-01T23:59:61Z", nullptr},
        {"2024-01-01T00:00:00+24:00", nullptr},
        {"2024-01-01T00:00:00+01:60", nullptr},
        {"2024-01-01 00:00:00Z", nullptr},
        {"24-01-01T00:00:00Z", nullptr},
        {"2024-01-01T00:00:00", nullptr},
    };
    for (const auto& c : cases) {
        const auto t = parse_rfc3339(c.text);
        if (c.canonical == nullptr) {
            EXPECT_FALSE(t.has_value()) << c.text;
        } else {
            ASSERT_TRUE(t.has_value()) << c.text;
            EXPECT_EQ(t->canonical(), c.canonical);
        }
    }
}

} // namespace

} // namespace time_test
