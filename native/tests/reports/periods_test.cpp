/*
 * Tests period_bounds, which turns a period name and a local date in a zone into a UTC range given
 * as timestamp texts. "today" starts at the local start of the date, "week" six days before it,
 * and "month" on the first of the month. Every other name, compared exactly, starts at "0000",
 * which sorts before the stored texts. In every case here the end is the start of the next local
 * day. A second overload takes today's date from a TimeContext clock read in its zone.
 */
#include "reports/periods.h"

#include "report_fixture.h"
#include "support/named_zone.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

date::year_month_day ymd(int y, unsigned m, unsigned d) {
    return date::year_month_day{date::year{y}, date::month{m}, date::day{d}};
}

TEST(PeriodBounds, NamedPeriodsInAZoneAheadOfUtc) {
    const auto paris = test::named_zone("Europe/Paris");
    const std::string end = "2026-06-15T22:00:00.000Z";
    struct Case {
        const char* period;
        const char* start;
    };
    const Case cases[] = {
        {"today", "2026-06-14T22:00:00.000Z"},
        {"week", "2026-06-08T22:00:00.000Z"},
        {"month", "2026-05-31T22:00:00.000Z"},
        {"", "0000"},
        {"all", "0000"},
        {"Today", "0000"},
        {"week ", "0000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(period_bounds(c.period, ymd(2026, 6, 15), *paris), (PeriodBounds{c.start, end})) << c.period;
    }
}

// At 00:10 on 1 January in Paris the month is one day long: from 23:00 UTC on 31 December to the
// next local midnight.
TEST(PeriodBounds, ReadsTodayFromTheClockInTheZone) {
    // 22:30 UTC on the 14th is already the 15th in Paris, still the 14th in New York.
    EXPECT_EQ(period_bounds("today", test::fixed_time("2026-06-14T22:30:00Z", "Europe/Paris")),
              (PeriodBounds{"2026-06-14T22:00:00.000Z", "2026-06-15T22:00:00.000Z"}));
    EXPECT_EQ(period_bounds("today", test::fixed_time("2026-06-14T22:30:00Z", "America/New_York")),
              (PeriodBounds{"2026-06-14T04:00:00.000Z", "2026-06-15T04:00:00.000Z"}));
    EXPECT_EQ(period_bounds("month", test::fixed_time("2026-01-01T00:10:00+01:00", "Europe/Paris")),
              (PeriodBounds{"2025-12-31T23:00:00.000Z", "2026-01-01T23:00:00.000Z"}));
}

TEST(PeriodBounds, ADayWhoseMidnightIsSkippedBeginsWhenTheClockLands) {
    const auto havana = test::named_zone("America/Havana");
    // 8 March 2026: 00:00 CST -> 01:00 CDT; the day begins at 01:00 CDT and the day before ends there.
    EXPECT_EQ(period_bounds("today", ymd(2026, 3, 8), *havana),
              (PeriodBounds{"2026-03-08T05:00:00.000Z", "2026-03-09T04:00:00.000Z"}));
    EXPECT_EQ(period_bounds("today", ymd(2026, 3, 7), *havana),
              (PeriodBounds{"2026-03-07T05:00:00.000Z", "2026-03-08T05:00:00.000Z"}));
    // The week of 14 March reaches back to 8 March, whose day starts at the landed 01:00 CDT,
    // 05:00 UTC. From 15 March the week starts at an ordinary midnight, 04:00 UTC.
    EXPECT_EQ(period_bounds("week", ymd(2026, 3, 14), *havana).start, "2026-03-08T05:00:00.000Z");
    EXPECT_EQ(period_bounds("week", ymd(2026, 3, 15), *havana).start, "2026-03-09T04:00:00.000Z");
    // 2 November 2025: 01:00 CDT -> 00:00 CST; the day begins at the first of its two midnights.
    EXPECT_EQ(period_bounds("today", ymd(2025, 11, 2), *havana),
              (PeriodBounds{"2025-11-02T04:00:00.000Z", "2025-11-03T05:00:00.000Z"}));
    // The day before ends where 2 November begins, so consecutive days neither overlap nor leave a
    // gap.
    EXPECT_EQ(period_bounds("today", ymd(2025, 11, 1), *havana).end, "2025-11-02T04:00:00.000Z");
}

} // namespace
} // namespace velmora
