#include "reports/stats.h"

#include "report_fixture.h"

#include "support/json_text.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::Entry;

using test::json_of;

class Stats : public test::StoreFixture {
protected:
    void SetUp() override {
        test::StoreFixture::SetUp();
        set_money(20.0, 1.0);
    }
};

TEST_F(Stats, EmptyTableAnswers) {
    const auto paris = test::fixed_time("2026-06-14T22:30:00Z", "Europe/Paris");

    const auto today = get_stats_today(db(), paris);
    ASSERT_TRUE(today) << today.error().message;
    EXPECT_EQ(json_of(*today), R"({"date":"2026-06-15","input_tokens":0,"output_tokens":0,)"
                               R"("cache_creation_tokens":0,"cache_read_tokens":0,"cost_eur":0.0,"sessions":0})");

    const auto week = get_stats_week(db(), paris);
    ASSERT_TRUE(week) << week.error().message;
    std::vector<DayStats> zeros;
    for (const char* date :
         {"2026-06-09", "2026-06-10", "2026-06-11", "2026-06-12", "2026-06-13", "2026-06-14", "2026-06-15"}) {
        zeros.push_back(DayStats{.date = date});
    }
    EXPECT_EQ(*week, zeros);

    const auto month = get_stats_month(db(), paris);
    ASSERT_TRUE(month) << month.error().message;
    EXPECT_EQ(json_of(*month), R"({"total_cost_eur":0.0,"subscription_cost_eur":20.0,"roi_ratio":0.0,"days":[]})");

    const auto all = get_all_time(db());
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_EQ(json_of(*all), R"({"total_cost_eur":0.0,"total_input_tokens":0,"total_output_tokens":0,)"
                             R"("total_sessions":0,"first_entry_date":""})");

    const auto burn = get_burn(db(), paris);
    ASSERT_TRUE(burn) << burn.error().message;
    EXPECT_EQ(json_of(*burn), R"({"daily_avg_eur":0.0,"projected_month_eur":0.0,"projected_roi":0.0,)"
                              R"("sparkline":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]})");
}

TEST_F(Stats, WeekInAZoneAheadOfUtcShowsTheUtcDayOfEachLocalDate) {
    const auto paris = test::fixed_time("2026-06-15T10:00:00Z", "Europe/Paris");
    insert({.timestamp = "2026-06-08T23:00:00.000Z", .cost_usd = 1.0}); // local 9 June 01:00, row of 8 June
    insert({.timestamp = "2026-06-09T12:00:00.000Z", .cost_usd = 2.0});
    insert({.timestamp = "2026-06-14T23:30:00.000Z", .cost_usd = 4.0}); // local 15 June, row of 14 June
    insert({.timestamp = "2026-06-15T09:00:00.000Z", .cost_usd = 8.0});

    const auto week = get_stats_week(db(), paris);
    ASSERT_TRUE(week) << week.error().message;
    ASSERT_EQ(week->size(), 7U);
    const double expected[] = {2.0, 0.0, 0.0, 0.0, 0.0, 4.0, 8.0};
    double shown = 0.0;
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_DOUBLE_EQ((*week)[i].cost_eur, expected[i]) << (*week)[i].date;
        shown += (*week)[i].cost_eur;
    }
    EXPECT_EQ((*week)[0].date, "2026-06-09");
    EXPECT_EQ((*week)[6].date, "2026-06-15");
    EXPECT_DOUBLE_EQ(shown, 14.0); // the 8 June row is inside the bounds but in no record

    // Today by the local bounds holds the 23:30 entry of the 14th and the morning one.
    const auto today = get_stats_today(db(), paris);
    ASSERT_TRUE(today) << today.error().message;
    EXPECT_DOUBLE_EQ(today->cost_eur, 12.0);
}

TEST_F(Stats, EveningUsageInAZoneBehindUtcIsTodayButInNoDailyRecord) {
    // New York in January is UTC-5; local 22:00 on 20 January, the entry at local 21:00.
    const auto new_york = test::fixed_time("2026-01-21T03:00:00Z", "America/New_York");
    insert({.timestamp = "2026-01-21T02:00:00.000Z", .cost_usd = 5.0, .input_tokens = 42});

    const auto today = get_stats_today(db(), new_york);
    ASSERT_TRUE(today) << today.error().message;
    EXPECT_EQ(today->date, "2026-01-20");
    EXPECT_EQ(today->input_tokens, 42);
    EXPECT_DOUBLE_EQ(today->cost_eur, 5.0);

    const auto week = get_stats_week(db(), new_york);
    ASSERT_TRUE(week) << week.error().message;
    for (const auto& day : *week) {
        EXPECT_EQ(day, DayStats{.date = day.date});
    }
    EXPECT_EQ(week->back().date, "2026-01-20");

    const auto burn = get_burn(db(), new_york);
    ASSERT_TRUE(burn) << burn.error().message;
    for (const double cost : burn->sparkline) {
        EXPECT_EQ(cost, 0.0);
    }
    // The month to date still holds it: 5.0 + 11 days × 0.0.
    EXPECT_DOUBLE_EQ(burn->projected_month_eur, 5.0);
}

TEST_F(Stats, MonthTotalsTheLocalMonthAndItsReturnOnTheSubscription) {
    const auto paris = test::fixed_time("2026-06-15T10:00:00Z", "Europe/Paris");
    insert({.timestamp = "2026-05-31T21:59:59.999Z", .cost_usd = 100.0}); // local May
    insert({.timestamp = "2026-05-31T22:30:00.000Z", .cost_usd = 10.0});  // local 1 June 00:30
    insert({.timestamp = "2026-06-10T08:00:00.000Z", .cost_usd = 20.0});
    insert({.timestamp = "2026-06-15T22:00:00.000Z", .cost_usd = 100.0}); // local 16 June

    set_money(20.0, 0.5);
    const auto month = get_stats_month(db(), paris);
    ASSERT_TRUE(month) << month.error().message;
    EXPECT_DOUBLE_EQ(month->total_cost_eur, 15.0);
    EXPECT_DOUBLE_EQ(month->roi_ratio, 0.75);
    ASSERT_EQ(month->days.size(), 2U);
    EXPECT_EQ(month->days[0].date, "2026-05-31");
    EXPECT_EQ(month->days[1].date, "2026-06-10");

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
    const std::array<double, 14> sparkline = {1.0, 0, 0, 0, 0, 0, 2.0, 4.0, 0, 0, 0, 0, 0, 3.0};
    EXPECT_EQ(burn->sparkline, sparkline);
    EXPECT_DOUBLE_EQ(burn->daily_avg_eur, 1.0);
    // The month to date holds the 6 June row too: 1010, then ten days left at 1.0.
    EXPECT_DOUBLE_EQ(burn->projected_month_eur, 1020.0);
    EXPECT_DOUBLE_EQ(burn->projected_roi, 51.0);
}

TEST_F(Stats, BurnSparklineInAZoneAheadOfUtcMissesTheFirstLocalHours) {
    const auto paris = test::fixed_time("2026-06-15T10:00:00Z", "Europe/Paris");
    insert({.timestamp = "2026-06-01T23:00:00.000Z", .cost_usd = 7.0}); // local 2 June 01:00 = today − 13
    const auto burn = get_burn(db(), paris);
    ASSERT_TRUE(burn) << burn.error().message;
    EXPECT_EQ(burn->sparkline, (std::array<double, 14>{}));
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

    set_money(0.0, 1.0);
    const auto free = get_burn(db(), test::fixed_time("2026-06-20T12:00:00Z", "UTC"));
    ASSERT_TRUE(free);
    EXPECT_EQ(free->projected_roi, 0.0);
}

TEST(DaysInMonth, FollowsTheCalendar) {
    using date::year;
    EXPECT_EQ(days_in_month(year{2024} / 2 / 1), 29U);
    EXPECT_EQ(days_in_month(year{2026} / 2 / 15), 28U);
    EXPECT_EQ(days_in_month(year{2100} / 2 / 1), 28U);
    EXPECT_EQ(days_in_month(year{2026} / 12 / 31), 31U);
    EXPECT_EQ(days_in_month(year{2026} / 6 / 20), 30U);
}

TEST(BurnJson, WritesNonFiniteValuesAsNull) {
    BurnStats burn;
    burn.daily_avg_eur = 1.5;
    burn.sparkline[0] = std::numeric_limits<double>::infinity();
    burn.sparkline[13] = 2.0;
    EXPECT_EQ(json_of(burn), R"({"daily_avg_eur":1.5,"projected_month_eur":0.0,"projected_roi":0.0,)"
                             R"("sparkline":[null,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,2.0]})");
}

} // namespace
} // namespace velmora
