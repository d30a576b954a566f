/*
 * Tests the clock helpers: formatting instants as UTC timestamps with milliseconds, finding the
 * local calendar day of an instant, the first instant of a local day across clock changes, day
 * arithmetic and the system time context. Instants are written as RFC 3339 text and parsed, and
 * zones are looked up by name.
 */
#include "timeutil/clock.h"

#include "support/named_zone.h"
#include "support/temp_dir.h"
#include "timeutil/rfc3339.h"

#include <gtest/gtest.h>

namespace velmora::timeutil {
namespace {

using std::chrono::system_clock;

// Bad text fails the test and gives a default Instant; time_point_cast then truncates any finer
// digits to the system clock's tick.
system_clock::time_point at(std::string_view text) {
    const auto parsed = parse_rfc3339(text);
    EXPECT_TRUE(parsed) << text;
    return std::chrono::time_point_cast<system_clock::duration>(parsed.value_or(Instant{}));
}

ZonePtr zone(const char* name) {
    return test::named_zone(name);
}

date::year_month_day ymd(int y, unsigned m, unsigned d) {
    return date::year_month_day{date::year{y}, date::month{m}, date::day{d}};
}

TEST(FormatUtcTimestamp, WritesMillisecondsAndCutsFinerDigits) {
    struct Case {
        system_clock::time_point instant;
        const char* text;
    };
    // Finer digits are cut, not rounded, so .999999999 gives .999, and an offset is turned into
    // UTC: 01:30+02:00 is 23:30Z the day before.
    const Case cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
        {at("2026-06-14T22:00:00Z"), "2026-06-14T22:00:00.000Z"},
        {at("2026-06-14T22:00:00.999999999Z"), "2026-06-14T22:00:00.999Z"},
        {at("2026-01-02T03:04:05.0071Z"), "2026-01-02T03:04:05.007Z"},
        {at("2026-06-15T01:30:00+02:00"), "2026-06-14T23:30:00.000Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_utc_timestamp(c.instant), c.text);
    }
}

TEST(LocalToday, TakesTheDateOfTheZoneAtThatInstant) {
    struct Case {
        const char* instant;
        const char* zone;
        date::year_month_day day;
    };
    // Paris is at UTC+2 in June, so 22:00Z is already the 15th there and one millisecond earlier
    // is still the 14th; New York, at UTC-4, turns over at 04:00Z.
    const Case cases[] = {
        {"2026-06-14T22:00:00Z", "Europe/Paris", ymd(2026, 6, 15)},
        {"2026-06-14T21:59:59.999Z", "Europe/Paris", ymd(2026, 6, 14)},
        {"2026-06-15T03:59:59Z", "America/New_York", ymd(2026, 6, 14)},
        {"2026-06-15T04:00:00Z", "America/New_York", ymd(2026, 6, 15)},
        {"2026-06-15T23:59:59Z", "UTC", ymd(2026, 6, 15)},
        // Samoa went from 29 to 31 December 2011 at local midnight.
    };
    for (const auto& c : cases) {
        EXPECT_EQ(local_today(at(c.instant), *zone(c.zone)), c.day) << c.instant << " " << c.zone;
        // Each case also goes through a TimeContext whose clock is fixed at the instant, so the
        // context overload must agree with the explicit one.
        const TimeContext fixed{[&] { return at(c.instant); }, zone(c.zone)};
        EXPECT_EQ(local_today(fixed), c.day) << c.instant << " " << c.zone;
    }
}

TEST(LocalMidnight, IsTheFirstInstantOfTheLocalDay) {
    struct Case {
        const char* zone;
        date::year_month_day day;
        const char* midnight;
    };
    // Paris's midnight is 22:00Z in summer and 23:00Z in winter, one hour later.
    const Case cases[] = {
        {"Europe/Paris", ymd(2026, 6, 15), "2026-06-14T22:00:00.000Z"},
        {"Europe/Paris", ymd(2026, 1, 15), "2026-01-14T23:00:00.000Z"},
        {"America/New_York", ymd(2026, 6, 15), "2026-06-15T04:00:00.000Z"},
        {"UTC", ymd(2026, 6, 15), "2026-06-15T00:00:00.000Z"},
        // Cuba moves its clocks at midnight: 00:00 -> 01:00 on 8 March 2026, the day beginning at 01:00 CDT...
        {"America/Havana", ymd(2026, 3, 8), "2026-03-08T05:00:00.000Z"},
        {"America/Havana", ymd(2026, 3, 7), "2026-03-07T05:00:00.000Z"},
        {"America/Havana", ymd(2026, 3, 9), "2026-03-09T04:00:00.000Z"},
        // ... and 01:00 CDT -> 00:00 CST on 2 November 2025: the first of the two midnights, 00:00 CDT.
        {"America/Havana", ymd(2025, 11, 2), "2025-11-02T04:00:00.000Z"},
        {"America/Havana", ymd(2025, 11, 3), "2025-11-03T05:00:00.000Z"},
        // Santiago: 24:00 -04 -> 01:00 -03 on 6 September 2026.
        {"America/Santiago", ymd(2026, 9, 6), "2026-09-06T04:00:00.000Z"},
        {"America/Santiago", ymd(2026, 9, 7), "2026-09-07T03:00:00.000Z"},
        // Beirut: 00:00 EET -> 01:00 EEST on 29 March 2026.
        {"Asia/Beirut", ymd(2026, 3, 29), "2026-03-28T22:00:00.000Z"},
        {"Asia/Beirut", ymd(2026, 3, 28), "2026-03-27T22:00:00.000Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_utc_timestamp(local_midnight(c.day, *zone(c.zone))), c.midnight)
            << c.zone << " " << format_day_key(c.day);
    }
}

TEST(AddDays, CrossesMonthAndYearEnds) {
    EXPECT_EQ(add_days(ymd(2026, 12, 31), 1), ymd(2027, 1, 1));
    // 2024 is a leap year, so the day before 1 March is 29 February.
    EXPECT_EQ(add_days(ymd(2024, 3, 1), -1), ymd(2024, 2, 29));
    EXPECT_EQ(add_days(ymd(2026, 6, 3), -6), ymd(2026, 5, 28));
    EXPECT_EQ(format_day_key(ymd(2026, 6, 5)), "2026-06-05");
}

TEST(TimeContextSystem, ReadsTheSystemClock) {
    const auto before = system_clock::now();
    const auto read = TimeContext::system().now();
    // The context's clock is read between two readings of the system clock, so it must fall
    // between them.
    EXPECT_LE(before, read);
    EXPECT_LE(read, system_clock::now());
}

} // namespace
} // namespace velmora::timeutil
