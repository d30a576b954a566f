#include "timeutil/clock.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>

// The local zone on Windows: the rules of the zone set in Windows, read back through the system's own conversion.
namespace velmora::timeutil {
namespace {

using namespace std::chrono_literals;

/// The local time of `instant` as the system converts it, in its zone and with its rules for that year.
date::local_seconds system_local_time(date::sys_seconds instant) {
    const auto ticks = (instant.time_since_epoch().count() + 11644473600LL) * 10'000'000LL;
    FILETIME file{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    EXPECT_TRUE(FileTimeToSystemTime(&file, &utc));
    // No zone given: the zone set in Windows, with its rules of that year.
    EXPECT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    const date::local_days day{date::year{local.wYear} / date::month{local.wMonth} / date::day{local.wDay}};
    return date::local_seconds{day} + std::chrono::hours(local.wHour) + std::chrono::minutes(local.wMinute) +
           std::chrono::seconds(local.wSecond);
}

TEST(LocalZone, GivesTheLocalTimeTheSystemGivesAllYearRound) {
    const ZonePtr zone = local_zone();
    ASSERT_TRUE(zone);
    EXPECT_FALSE(zone->name().empty());
    const date::sys_seconds from{date::sys_days{date::year{2025} / 1 / 1}};
    int mismatches = 0;
    for (auto t = from; t < from + date::days{3 * 366} && mismatches < 5; t += 5h + 7min) {
        if (zone->to_local(t) != system_local_time(t)) {
            ++mismatches;
            ADD_FAILURE() << zone->name() << " at " << date::format("%F %T", t);
        }
    }
}

TEST(LocalZone, EveryDayBeginsAtItsMidnightOrWhereTheClockJumpedPastIt) {
    const ZonePtr zone = local_zone();
    for (auto day = date::local_days{date::year{2025} / 1 / 1}; day < date::local_days{date::year{2027} / 1 / 1};
         day += date::days{1}) {
        const date::local_seconds midnight{day};
        const date::sys_seconds first = zone->first_instant(midnight);
        EXPECT_GE(zone->to_local(first), midnight) << date::format("%F", day);
        EXPECT_LT(zone->to_local(first - std::chrono::seconds(1)), midnight) << date::format("%F", day);
    }
    EXPECT_EQ(TimeContext::system().zone->name(), zone->name());
}

} // namespace
} // namespace velmora::timeutil
