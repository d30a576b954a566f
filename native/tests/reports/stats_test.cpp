/*
 * Checks the report functions of reports/stats.h against a fresh store: today, the seven-day week,
 * the local month to date with its return on the subscription, all-time totals, and the burn
 * figures with a fourteen-day sparkline. Each test fixes the clock and zone with fixed_time and
 * inserts rows whose UTC timestamps sit around local midnights. Results are compared exactly or
 * through their JSON text. Costs go in as USD and come out as EUR at the rate from set_money.
 */
#include "reports/stats.h"

#include "report_fixture.h"

#include "support/json_text.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::Entry;

using test::json_of;

// A rate of 1.0 makes each EUR figure equal the inserted USD cost, and the 20 € subscription gives
// the ROI checks their divisor.
class Stats : public test::StoreFixture {
protected:
    void SetUp() override {
        test::StoreFixture::SetUp();
        set_money(20.0, 1.0);
    }
};

TEST_F(Stats, EmptyTableAnswers) {
    // 22:30 UTC is 00:30 on 15 June in Paris, so even with no rows the date comes from the zone
    // and not from UTC.
    const auto paris = test::fixed_time("2026-06-14T22:30:00Z", "Europe/Paris");

    const auto today = get_stats_today(db(), paris);
    ASSERT_TRUE(today) << today.error().message;
    EXPECT_EQ(json_of(*today), R"({"date":"2026-06-15","input_tokens":0,"output_tokens":0,)"
                               R"("cache_creation_tokens":0,"cache_read_tokens":0,"cost_eur":0.0,"sessions":0})");

    const auto week = get_stats_week(db(), paris);
    ASSERT_TRUE(week) << week.error().message;
    // With no rows the week still has seven entries, 9 to 15 June, each a DayStats that holds only
    // its date.
    std::vector<DayStats> zeros;
    for (const char* date :
         {"2026-06-09", "2026-06-10", "2026-06-11", "2026-06-12", "2026-06-13", "2026-06-14", "2026-06-15"}) {
        zeros.push_back(DayStats{.date = date});
    }
    EXPECT_EQ(*week, zeros);

    const auto month = get_stats_month(db(), paris);
    ASSERT_TRUE(month) << month.error().message;
    // The month lists only days with rows, so days is empty, and ROI is the total over the
    // subscription, 0 / 20 = 0.0.
    EXPECT_EQ(json_of(*month), R"({"total_cost_eur":0.0,"subscription_cost_eur":20.0,"roi_ratio":0.0,"days":[]})");

    // With no rows first_entry_date is the empty string and every total is zero.
    const auto all = get_all_time(db());
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_EQ(json_of(*all), R"({"total_cost_eur":0.0,"total_input_tokens":0,"total_output_tokens":0,)"
                             R"("total_sessions":0,"first_entry_date":""})");

    // The sparkline has fourteen values, one per local day, all zero on an empty table.
    const auto burn = get_burn(db(), paris);
    ASSERT_TRUE(burn) << burn.error().message;
    EXPECT_EQ(json_of(*burn), R"({"daily_avg_eur":0.0,"projected_month_eur":0.0,"projected_roi":0.0,)"
                              R"("sparkline":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]})");
}

TEST_F(Stats, WeekBarsAreLocalDaysInZonesAheadOfUtc) {
    // Rows in the first local hour of a day, and in the last one, in Paris (UTC+2 in June) and Auckland (UTC+12).
    struct Case {
        const char* zone;
        const char* now;
        std::vector<Entry> rows;
        std::array<double, 7> bars; ///< today − 6 … today
        const char* first_date;
    };
    // Paris, now local 12:00 on 15 June: 9 June sums 1 + 2 = 3, 14 June holds 16 and 15 June 4 + 8
    // = 12. The 64 (local 8 June) and the 128 (local 16 June) fall outside the week. Auckland
    // gives the same bars from different UTC instants.
    const Case cases[] = {
        {"Europe/Paris",
         "2026-06-15T10:00:00Z",
         {{.timestamp = "2026-06-08T21:59:59.999Z", .cost_usd = 64.0}, // local 8 June 23:59: before the week
          {.timestamp = "2026-06-08T22:00:00.000Z", .cost_usd = 1.0},  // local 9 June 00:00
          {.timestamp = "2026-06-09T12:00:00.000Z", .cost_usd = 2.0},
          {.timestamp = "2026-06-14T21:59:59.999Z", .cost_usd = 16.0}, // local 14 June 23:59
          {.timestamp = "2026-06-14T23:30:00.000Z", .cost_usd = 4.0},  // local 15 June 01:30
          {.timestamp = "2026-06-15T09:00:00.000Z", .cost_usd = 8.0},
          {.timestamp = "2026-06-15T22:00:00.000Z", .cost_usd = 128.0}}, // local 16 June 00:00: after it
         {3.0, 0.0, 0.0, 0.0, 0.0, 16.0, 12.0},
         "2026-06-09"},
        {"Pacific/Auckland",
         "2026-06-15T11:30:00Z",                                       // local 15 June 23:30 (NZST, UTC+12)
         {{.timestamp = "2026-06-08T11:59:59.999Z", .cost_usd = 64.0}, // local 8 June 23:59
          {.timestamp = "2026-06-08T12:00:00.000Z", .cost_usd = 1.0},  // local 9 June 00:00
          {.timestamp = "2026-06-08T12:30:00.000Z", .cost_usd = 2.0},  // local 9 June 00:30, UTC day 8 June
          {.timestamp = "2026-06-14T11:00:00.000Z", .cost_usd = 16.0}, // local 14 June 23:00
          {.timestamp = "2026-06-14T12:10:00.000Z", .cost_usd = 4.0},  // local 15 June 00:10, UTC day 14 June
          {.timestamp = "2026-06-15T11:00:00.000Z", .cost_usd = 8.0},
          {.timestamp = "2026-06-15T12:00:00.000Z", .cost_usd = 128.0}},
         {3.0, 0.0, 0.0, 0.0, 0.0, 16.0, 12.0},
         "2026-06-09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        // Clears the previous case's rows; the fixture's uuid counter keeps growing, so the new
        // rows don't clash.
        exec("DELETE FROM usage_entries");
        for (const Entry& row : c.rows) {
            insert(row);
        }
        const auto time = test::fixed_time(c.now, c.zone);
        const auto week = get_stats_week(db(), time);
        ASSERT_TRUE(week) << week.error().message;
        ASSERT_EQ(week->size(), 7U);
        EXPECT_EQ(week->front().date, c.first_date);
        EXPECT_EQ(week->back().date, "2026-06-15");
        for (std::size_t i = 0; i < 7; ++i) {
            EXPECT_EQ((*week)[i].cost_eur, c.bars[i]) << (*week)[i].date;
        }
        const auto today = get_stats_today(db(), time);
        ASSERT_TRUE(today) << today.error().message;
        // Today's record must equal the week's last entry field by field, dates included.
        EXPECT_EQ(*today, week->back());

        const auto month = get_stats_month(db(), time);
        ASSERT_TRUE(month) << month.error().message;
        ASSERT_FALSE(month->days.empty());
        EXPECT_EQ(month->days.back(), week->back());
        // The month starts on local 1 June and lists only days with rows, so its first entry is 8
        // June, holding the 64 that the week left out.
        EXPECT_EQ(month->days.front().date, "2026-06-08");
        EXPECT_EQ(month->days.front().cost_eur, 64.0);

        const auto burn = get_burn(db(), time);
        ASSERT_TRUE(burn) << burn.error().message;
        // sparkline[0] is today − 13, so index 7 + i is week day i and index 6 is 8 June, again
        // the 64.
        for (std::size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(burn->sparkline[7 + i], c.bars[i]);
        }
        EXPECT_EQ(burn->sparkline[6], 64.0);
    }
}

TEST_F(Stats, EveningUsageInAZoneBehindUtcIsInTodaysRecord) {
    // New York in January is UTC-5; local 22:00 on 20 January, the entry at local 21:00 (UTC day 21 January).
    const auto new_york = test::fixed_time("2026-01-21T03:00:00Z", "America/New_York");
    insert({.timestamp = "2026-01-21T02:00:00.000Z", .cost_usd = 5.0, .input_tokens = 42});

    const auto today = get_stats_today(db(), new_york);
    ASSERT_TRUE(today) << today.error().message;
    EXPECT_EQ(today->date, "2026-01-20");
    EXPECT_EQ(today->input_tokens, 42);
    EXPECT_DOUBLE_EQ(today->cost_eur, 5.0);

    const auto week = get_stats_week(db(), new_york);
    ASSERT_TRUE(week) << week.error().message;
    EXPECT_EQ(week->back(), *today);
    for (std::size_t i = 0; i + 1 < week->size(); ++i) {
        // Every earlier day of the week is empty apart from its date.
        EXPECT_EQ((*week)[i], DayStats{.date = (*week)[i].date});
    }

    // The average is the last seven days' sum over 7, here 5/7. January has 31 days, so 11 remain
    // after the 20th.
    const auto burn = get_burn(db(), new_york);
    ASSERT_TRUE(burn) << burn.error().message;
    EXPECT_EQ(burn->sparkline.back(), 5.0);
    // 5.0 + 11 days × 5/7.
    EXPECT_DOUBLE_EQ(burn->projected_month_eur, 5.0 + 11.0 * 5.0 / 7.0);
}

TEST_F(Stats, TodayAndTheWeeksTodayAreOneSum) {
    // Many awkward amounts, some in the first local hour, in no particular insertion order: the two figures the
    // page shows for today must be the same double, not two roundings of two sums.
    const auto paris = test::fixed_time("2026-06-15T20:00:00Z", "Europe/Paris");
    // A rate of 0.93 makes each conversion inexact, so two separately rounded sums could differ in
    // their last bits and fail EXPECT_EQ.
    set_money(20.0, 0.93);
    // From local 14 June 23:00 to 15 June 21:59.
    const auto from = test::instant("2026-06-14T21:00:00Z");
    // Fixed seed, so the 500 rows are the same on every run.
    std::uint64_t state = 7;
    for (int i = 0; i < 500; ++i) {
        // A 64-bit linear congruential step; unsigned overflow wraps modulo 2^64.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The offset is below 23 hours in milliseconds, so rows run up to local 15 June
        // 21:59:59.999, before now at local 22:00. Rows in the first hour, local 23:00 on 14 June,
        // belong to yesterday.
        const auto offset = std::chrono::milliseconds{static_cast<std::int64_t>((state >> 20) % (23 * 3600 * 1000))};
        // The top 53 bits divided by 2^53 give a double in [0, 1), scaled to a cost below 0.37
        // USD.
        const double cost = static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53) * 0.37;
        insert({.timestamp = timeutil::format_utc_timestamp(from + offset),
                .cost_usd = cost,
                .session_id = "s" + std::to_string(i % 9)});
    }
    const auto today = get_stats_today(db(), paris);
    const auto week = get_stats_week(db(), paris);
    ASSERT_TRUE(today && week);
    // Rules out both figures being zero, which would make the equality below trivial.
    EXPECT_GT(today->cost_eur, 0.0);
    EXPECT_EQ(week->back().cost_eur, today->cost_eur);
    EXPECT_EQ(week->back(), *today);
}

TEST_F(Stats, DaysWhoseMidnightIsSkippedOrRepeatedBeginAtTheirFirstInstant) {
    // Each zone on its transition day, with a row long before, a row at the day's first instant, one just before
    // it (yesterday) and one later today.
    struct Case {
        const char* zone;
        const char* now;
        const char* date;
        const char* first_instant;
        const char* just_before;
        const char* later;
    };
    const Case cases[] = {
        // 00:00 -> 01:00 CDT: the day begins at 01:00 CDT.
        {"America/Havana", "2026-03-08T15:00:00Z", "2026-03-08", "2026-03-08T05:00:00.000Z", "2026-03-08T04:59:59.999Z",
         "2026-03-08T14:00:00.000Z"},
        // 01:00 CDT -> 00:00 CST: the day begins at the first midnight, 00:00 CDT; the later row is at the second
        // 00:30, CST.
        {"America/Havana", "2025-11-02T15:00:00Z", "2025-11-02", "2025-11-02T04:00:00.000Z", "2025-11-02T03:59:59.999Z",
         "2025-11-02T05:30:00.000Z"},
        {"America/Santiago", "2026-09-06T15:00:00Z", "2026-09-06", "2026-09-06T04:00:00.000Z",
         "2026-09-06T03:59:59.999Z", "2026-09-06T12:00:00.000Z"},
        {"Asia/Beirut", "2026-03-29T10:00:00Z", "2026-03-29", "2026-03-28T22:00:00.000Z", "2026-03-28T21:59:59.999Z",
         "2026-03-29T08:00:00.000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone + std::string(" ") + c.date);
        exec("DELETE FROM usage_entries");
        // The 2020 row stays out of today, yesterday and the seven-day average.
        insert({.timestamp = "2020-01-01T12:00:00.000Z", .cost_usd = 1000.0});
        // just_before is one millisecond before today's first instant, so it falls in yesterday.
        // Today sums 4 + 8 = 12.
        insert({.timestamp = c.just_before, .cost_usd = 2.0});
        insert({.timestamp = c.first_instant, .cost_usd = 4.0});
        insert({.timestamp = c.later, .cost_usd = 8.0});
        const auto time = test::fixed_time(c.now, c.zone);

        const auto today = get_stats_today(db(), time);
        ASSERT_TRUE(today) << today.error().message;
        EXPECT_EQ(today->date, c.date);
        EXPECT_EQ(today->cost_eur, 12.0);

        const auto week = get_stats_week(db(), time);
        ASSERT_TRUE(week) << week.error().message;
        EXPECT_EQ(week->back(), *today);
        EXPECT_EQ((*week)[5].cost_eur, 2.0) << "yesterday";

        const auto burn = get_burn(db(), time);
        ASSERT_TRUE(burn) << burn.error().message;
        EXPECT_EQ(burn->sparkline[13], 12.0);
        EXPECT_EQ(burn->sparkline[12], 2.0);
        // The last seven days hold 2 + 12 = 14, and the 2020 row is outside them.
        EXPECT_DOUBLE_EQ(burn->daily_avg_eur, 14.0 / 7.0);

        // And the day before the change ends where it begins.
        const auto yesterday = test::fixed_time(c.just_before, c.zone);
        // With the clock at just_before the day is yesterday, which ends at today's first instant,
        // so only its own 2 counts.
        const auto before = get_stats_today(db(), yesterday);
        ASSERT_TRUE(before) << before.error().message;
        EXPECT_EQ(before->cost_eur, 2.0);
    }
}

TEST_F(Stats, MonthTotalsTheLocalMonthAndItsReturnOnTheSubscription) {
    const auto paris = test::fixed_time("2026-06-15T10:00:00Z", "Europe/Paris");
    insert({.timestamp = "2026-05-31T21:59:59.999Z", .cost_usd = 100.0}); // local May
    insert({.timestamp = "2026-05-31T22:30:00.000Z", .cost_usd = 10.0});  // local 1 June 00:30
    insert({.timestamp = "2026-06-10T08:00:00.000Z", .cost_usd = 20.0});
    insert({.timestamp = "2026-06-15T22:00:00.000Z", .cost_usd = 100.0}); // local 16 June

    // At rate 0.5, June's 10 + 20 = 30 USD is 15 €, and 15 / 20 gives ROI 0.75. The two 100s fall
    // in local May and on local 16 June.
    set_money(20.0, 0.5);
    const auto month = get_stats_month(db(), paris);
    ASSERT_TRUE(month) << month.error().message;
    EXPECT_DOUBLE_EQ(month->total_cost_eur, 15.0);
    EXPECT_DOUBLE_EQ(month->roi_ratio, 0.75);
    ASSERT_EQ(month->days.size(), 2U);
    // Only days with rows are listed; the 1 June row converts to 5.0 € in one session.
    EXPECT_EQ(month->days[0], (DayStats{"2026-06-01", 0, 0, 0, 0, 5.0, 1}));
    EXPECT_EQ(month->days[1].date, "2026-06-10");

    // A subscription of zero or below gives ROI 0.0 instead of a division, and the setting is
    // echoed as stored.
    for (const double subscription : {0.0, -5.0}) {
        set_money(subscription, 0.5);
        const auto free = get_stats_month(db(), paris);
        ASSERT_TRUE(free) << free.error().message;
        EXPECT_EQ(free->roi_ratio, 0.0);
        EXPECT_EQ(free->subscription_cost_eur, subscription);
    }
}

TEST_F(Stats, MonthAndBurnAnswerTheSettingsErrorWhileOthersUseTheDefaultRate) {
    const auto utc = test::fixed_time("2026-06-15T10:00:00Z", "UTC");
    insert({.timestamp = "2026-06-15T08:00:00.000Z", .cost_usd = 10.0});
    // Without a settings row, month and burn, which report subscription figures, return the
    // no-rows error. Today, week and all-time fall back to 0.93, so 10 USD is 9.3 €.
    exec("DELETE FROM settings");

    const auto month = get_stats_month(db(), utc);
    ASSERT_FALSE(month);
    EXPECT_EQ(month.error().message, "Query returned no rows");
    const auto burn = get_burn(db(), utc);
    ASSERT_FALSE(burn);
    EXPECT_EQ(burn.error().message, "Query returned no rows");

    const auto today = get_stats_today(db(), utc);
    ASSERT_TRUE(today);
    EXPECT_DOUBLE_EQ(today->cost_eur, 9.3);
    const auto week = get_stats_week(db(), utc);
    ASSERT_TRUE(week);
    EXPECT_DOUBLE_EQ(week->back().cost_eur, 9.3);
    const auto all = get_all_time(db());
    ASSERT_TRUE(all);
    EXPECT_DOUBLE_EQ(all->total_cost_eur, 9.3);
}

TEST_F(Stats, DatabaseErrorsAreTheAnswer) {
    const auto utc = test::fixed_time("2026-06-15T10:00:00Z", "UTC");
    // Each report function returns SQLite's message unchanged.
    exec("DROP TABLE usage_entries");
    const std::string missing = "no such table: usage_entries";
    EXPECT_EQ(get_stats_today(db(), utc).error().message, missing);
    EXPECT_EQ(get_stats_week(db(), utc).error().message, missing);
    EXPECT_EQ(get_stats_month(db(), utc).error().message, missing);
    EXPECT_EQ(get_all_time(db()).error().message, missing);
    EXPECT_EQ(get_burn(db(), utc).error().message, missing);
}

TEST_F(Stats, AllTimeCountsEveryRowWithoutBounds) {
    set_money(20.0, 0.5);
    insert({.timestamp = "2025-11-02T08:15:30.123Z",
            .cost_usd = 2.0,
            .input_tokens = 1,
            .output_tokens = 10,
            .session_id = "a"});
    insert({.timestamp = "2099-01-01T00:00:00.000Z",
            .cost_usd = 4.0,
            .input_tokens = 2,
            .output_tokens = 20,
            .session_id = "b"});
    insert({.timestamp = "2026-06-15T08:00:00.000Z",
            .cost_usd = 8.0,
            .input_tokens = 4,
            .output_tokens = 40,
            .cache_read_tokens = 1000,
            .session_id = "a"});
    // At rate 0.5, 2 + 4 + 8 = 14 USD gives 7.0 €. Sessions a and b count once each, and the 2099
    // row is included. first_entry_date is the earliest timestamp text exactly as stored.
    const auto all = get_all_time(db());
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_EQ(*all, (AllTimeStats{7.0, 7, 70, 2, "2025-11-02T08:15:30.123Z"}));
    EXPECT_EQ(json_of(*all), R"({"total_cost_eur":7.0,"total_input_tokens":7,"total_output_tokens":70,)"
                             R"("total_sessions":2,"first_entry_date":"2025-11-02T08:15:30.123Z"})");
}

TEST_F(Stats, BurnSparklineAndAverageOfTheLastSevenDays) {
    const auto utc = test::fixed_time("2026-06-20T12:00:00Z", "UTC");
    insert({.timestamp = "2026-06-06T23:59:59.999Z", .cost_usd = 1000.0}); // today − 14: only in the month to date
    insert({.timestamp = "2026-06-07T00:00:00.000Z", .cost_usd = 1.0});    // today − 13: first value
    insert({.timestamp = "2026-06-13T10:00:00.000Z", .cost_usd = 2.0});    // today − 7: not averaged
    insert({.timestamp = "2026-06-14T10:00:00.000Z", .cost_usd = 4.0});    // today − 6: averaged
    insert({.timestamp = "2026-06-20T10:00:00.000Z", .cost_usd = 3.0});    // today
    insert({.timestamp = "2026-06-21T00:00:00.000Z", .cost_usd = 1000.0}); // tomorrow: outside

    const auto burn = get_burn(db(), utc);
    ASSERT_TRUE(burn) << burn.error().message;
    // Index 0 is 7 June (today − 13) and index 13 is 20 June.
    const std::array<double, 14> sparkline = {1.0, 0, 0, 0, 0, 0, 2.0, 4.0, 0, 0, 0, 0, 0, 3.0};
    EXPECT_EQ(burn->sparkline, sparkline);
    // The last seven days, 14 to 20 June, hold 4 + 3 = 7, so the average is 1.0.
    EXPECT_DOUBLE_EQ(burn->daily_avg_eur, 1.0);
    // The month to date holds the 6 June row too: 1010, then ten days left at 1.0.
    EXPECT_DOUBLE_EQ(burn->projected_month_eur, 1020.0);
    // 1020 over the 20 € subscription.
    EXPECT_DOUBLE_EQ(burn->projected_roi, 51.0);
}

TEST_F(Stats, BurnSparklineCountsTheFirstLocalHoursInAZoneAheadOfUtc) {
    const auto paris = test::fixed_time("2026-06-15T10:00:00Z", "Europe/Paris");
    insert({.timestamp = "2026-06-01T23:00:00.000Z", .cost_usd = 7.0}); // local 2 June 01:00 = today − 13
    const auto burn = get_burn(db(), paris);
    ASSERT_TRUE(burn) << burn.error().message;
    EXPECT_EQ(burn->sparkline[0], 7.0);
    // The last seven days hold nothing, so the average is 0 and adds nothing for the days left.
    // The projection is the month's 7, and ROI is 7 / 20 = 0.35.
    EXPECT_DOUBLE_EQ(burn->projected_month_eur, 7.0);
    EXPECT_DOUBLE_EQ(burn->projected_roi, 0.35);
}

TEST_F(Stats, BurnProjectionCountsTheDaysLeftAfterToday) {
    // 10.0 € used today only: the average is 10 / 7 and each remaining day adds it.
    struct Case {
        const char* now;
        const char* entry;
        int days_left;
    };
    // days_left counts days after today. February 2024 has 29 days, leaving 28 after the 1st;
    // March 2026 leaves 30; each month's last day leaves 0.
    const Case cases[] = {
        {"2024-02-01T12:00:00Z", "2024-02-01T08:00:00.000Z", 28},
        {"2026-03-01T12:00:00Z", "2026-03-01T08:00:00.000Z", 30},
        {"2026-12-31T12:00:00Z", "2026-12-31T08:00:00.000Z", 0},
        {"2026-04-30T12:00:00Z", "2026-04-30T08:00:00.000Z", 0},
        {"2026-02-28T12:00:00Z", "2026-02-28T08:00:00.000Z", 0},
        {"2026-06-20T12:00:00Z", "2026-06-20T08:00:00.000Z", 10},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM usage_entries");
        insert({.timestamp = c.entry, .cost_usd = 10.0});
        const auto burn = get_burn(db(), test::fixed_time(c.now, "UTC"));
        ASSERT_TRUE(burn) << burn.error().message;
        EXPECT_DOUBLE_EQ(burn->daily_avg_eur, 10.0 / 7.0) << c.now;
        EXPECT_DOUBLE_EQ(burn->projected_month_eur, 10.0 + c.days_left * 10.0 / 7.0) << c.now;
        EXPECT_DOUBLE_EQ(burn->projected_roi, burn->projected_month_eur / 20.0) << c.now;
    }

    // A zero subscription gives a projected ROI of 0.0 rather than a division.
    set_money(0.0, 1.0);
    const auto free = get_burn(db(), test::fixed_time("2026-06-20T12:00:00Z", "UTC"));
    ASSERT_TRUE(free);
    EXPECT_EQ(free->projected_roi, 0.0);
}

TEST(DaysInMonth, FollowsTheCalendar) {
    using date::year;
    // 2024 is a leap year. 2100 is not, being a century year not divisible by 400.
    EXPECT_EQ(days_in_month(year{2024} / 2 / 1), 29U);
    EXPECT_EQ(days_in_month(year{2026} / 2 / 15), 28U);
    EXPECT_EQ(days_in_month(year{2100} / 2 / 1), 28U);
    EXPECT_EQ(days_in_month(year{2026} / 12 / 31), 31U);
    EXPECT_EQ(days_in_month(year{2026} / 6 / 20), 30U);
}

TEST(BurnJson, WritesNonFiniteValuesAsNull) {
    BurnStats burn;
    burn.daily_avg_eur = 1.5;
    // Infinity has no JSON form and is written as null, while finite values keep their .0.
    burn.sparkline[0] = std::numeric_limits<double>::infinity();
    burn.sparkline[13] = 2.0;
    EXPECT_EQ(json_of(burn), R"({"daily_avg_eur":1.5,"projected_month_eur":0.0,"projected_roi":0.0,)"
                             R"("sparkline":[null,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,2.0]})");
}

} // namespace
} // namespace velmora
