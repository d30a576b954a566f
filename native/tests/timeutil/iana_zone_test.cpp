/*
 * Checks how zones are found and how they convert time: zone_from_tz_value reading TZ values,
 * local_zone following TZ, an IANA zone that skipped a calendar day, and rule zones built from one
 * yearly rule, compared hour by hour and midnight by midnight with the database zone of the same
 * place.
 */
#include "timeutil/iana_zone.h"

#include "support/temp_dir.h"
#include "timeutil/clock.h"

#include <gtest/gtest.h>

#include <string>

// The zones of the IANA database (Linux), and the rule zones of Windows checked against them.
namespace velmora::timeutil {
namespace {

using namespace std::chrono_literals;

date::year_month_day ymd(int y, unsigned m, unsigned d) {
    return date::year_month_day{date::year{y}, date::month{m}, date::day{d}};
}

TEST(ZoneFromTzValue, ReadsTheValueAsTheCLibraryDoes) {
    struct Case {
        const char* value;
        const char* expected; ///< the zone's name, null for none
    };
    // A leading colon and a path under the zoneinfo folder are stripped down to the zone name; an
    // empty value or a bare colon means UTC; names are case-sensitive, so a lower-case spelling
    // finds nothing.
    const Case cases[] = {
        {"Europe/Paris", "Europe/Paris"},
        {":America/New_York", "America/New_York"},
        {"/usr/share/zoneinfo/Pacific/Apia", "Pacific/Apia"},
        {"", "UTC"},
        {":", "UTC"},
        {"UTC", "UTC"},
        {"Nowhere/Atlantis", nullptr},
        {"europe/paris", nullptr},
    };
    for (const auto& c : cases) {
        const ZonePtr found = zone_from_tz_value(c.value);
        EXPECT_EQ(found ? found->name() : "(none)", c.expected ? c.expected : "(none)") << '"' << c.value << '"';
    }
}

TEST(LocalZone, FollowsTzAndFallsBackToTheSystemZone) {
    // The zone the system reports, which local_zone falls back to when TZ is unset or names no
    // known zone; an empty TZ means UTC instead.
    const std::string system(date::current_zone()->name());
    {
        test::ScopedEnv tz("TZ", "America/Havana");
        EXPECT_EQ(local_zone()->name(), "America/Havana");
        EXPECT_EQ(TimeContext::system().zone->name(), "America/Havana");
    }
    {
        test::ScopedEnv tz("TZ", "Nowhere/Atlantis");
        EXPECT_EQ(local_zone()->name(), system);
    }
    {
        test::ScopedEnv tz("TZ", nullptr);
        EXPECT_EQ(local_zone()->name(), system);
    }
    {
        test::ScopedEnv tz("TZ", "");
        EXPECT_EQ(local_zone()->name(), "UTC");
    }
}

TEST(IanaZone, SamoasSkippedDayBeginsWhereTheNextOneDoes) {
    const ZonePtr apia = iana_zone("Pacific/Apia");
    ASSERT_TRUE(apia);
    // The 30th never happened locally, so its first instant is that of the 31st, 10:00Z; one
    // second earlier, the local date is still the 29th.
    EXPECT_EQ(format_utc_timestamp(local_midnight(ymd(2011, 12, 30), *apia)), "2011-12-30T10:00:00.000Z");
    EXPECT_EQ(format_utc_timestamp(local_midnight(ymd(2011, 12, 31), *apia)), "2011-12-30T10:00:00.000Z");
    EXPECT_EQ(local_today(std::chrono::sys_seconds{date::sys_days{ymd(2011, 12, 30)}} + 9h + 59min + 59s, *apia),
              ymd(2011, 12, 29));
    EXPECT_EQ(local_today(std::chrono::sys_seconds{date::sys_days{ymd(2011, 12, 30)}} + 10h, *apia), ymd(2011, 12, 31));
    EXPECT_EQ(iana_zone("Nowhere/Atlantis"), nullptr);
}

/// A rule zone as Windows describes the zone: one rule for every year.
ZonePtr steady(std::chrono::seconds standard, DaylightTime daylight) {
    // The year argument is ignored, so every year gets the same standard offset and daylight rule.
    return rule_zone("rules", [=](int) { return YearRules{standard, daylight}; });
}

TEST(RuleZone, AgreesWithTheIanaZoneHourByHourAndAtEveryMidnight) {
    struct Case {
        const char* name;
        ZonePtr rules;
    };
    const Case cases[] = {
        {"Europe/Paris", steady(1h, DaylightTime{2h, ClockChange{3, 5, 0, 2h}, ClockChange{10, 5, 0, 3h}})},
        {"America/New_York", steady(-5h, DaylightTime{-4h, ClockChange{3, 2, 0, 2h}, ClockChange{11, 1, 0, 2h}})},
        // Clocks changed at midnight: midnights skipped and repeated.
        {"America/Havana", steady(-5h, DaylightTime{-4h, ClockChange{3, 2, 0, 0h}, ClockChange{11, 1, 0, 1h}})},
        // The southern hemisphere, changes at 24:00 of a Saturday.
        {"America/Santiago", steady(-4h, DaylightTime{-3h, ClockChange{9, 1, 6, 24h}, ClockChange{4, 1, 6, 24h}})},
    };
    for (const Case& c : cases) {
        const ZonePtr iana = iana_zone(c.name);
        ASSERT_TRUE(iana) << c.name;
        const date::sys_seconds from{date::sys_days{ymd(2023, 1, 1)}};
        // Up to the end of 2025: the database may hold a later decision of a zone that its rule cannot know.
        const date::sys_seconds to{date::sys_days{ymd(2026, 1, 1)}};
        // Mismatches are counted across both loops and each loop stops at five, so a wrong rule
        // gives a few readable failures instead of thousands.
        int mismatches = 0;
        // Three years hour by hour, 26,304 instants with the leap day of 2024, take in every
        // spring and autumn change.
        for (auto t = from; t < to && mismatches < 5; t += 1h) {
            if (c.rules->to_local(t) != iana->to_local(t)) {
                ++mismatches;
                ADD_FAILURE() << c.name << " local time at " << date::format("%F %T", t) << ": "
                              << date::format("%F %T", c.rules->to_local(t)) << " against "
                              << date::format("%F %T", iana->to_local(t));
            }
        }
        for (auto day = date::sys_days{ymd(2023, 1, 1)}; day < date::sys_days{ymd(2026, 1, 1)} && mismatches < 5;
             day += date::days{1}) {
            // The day's count since the epoch, reused as a local day, gives that date's local
            // midnight, whose first instant must match in both zones.
            const date::local_seconds midnight{date::local_days{day.time_since_epoch()}};
            if (c.rules->first_instant(midnight) != iana->first_instant(midnight)) {
                ++mismatches;
                ADD_FAILURE() << c.name << " midnight of " << date::format("%F", day);
            }
        }
    }
}

} // namespace
} // namespace velmora::timeutil
