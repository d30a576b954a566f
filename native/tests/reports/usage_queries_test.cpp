/*
 * Checks the queries behind the reports and the rate lookup. sum_usage_between totals one
 * half-open range of UTC timestamps under a given label. query_daily_stats groups rows into a
 * zone's local days between two dates, listing only days with rows. usd_to_eur_rate_or_default
 * reads the settings rate or falls back to 0.93. Costs are multiplied by the rate passed in, and
 * database failures come back with SQLite's message.
 */
#include "reports/usage_queries.h"

#include "platform/fs.h"
#include "report_fixture.h"
#include "reports/periods.h"

#include "support/json_text.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::Entry;

using test::json_of;

class UsageQueries : public test::StoreFixture {
protected:
    // Builds 2026-06-<day> for the daily query's date bounds.
    static date::year_month_day june(unsigned day) { return date::year{2026} / 6 / day; }
    static const timeutil::TimeZone& paris() {
        // Function-local statics: each zone is looked up once and then shared by every test in the
        // process.
        static const timeutil::ZonePtr zone = test::named_zone("Europe/Paris");
        return *zone;
    }
    static const timeutil::TimeZone& utc() {
        static const timeutil::ZonePtr zone = test::named_zone("UTC");
        return *zone;
    }
};

TEST_F(UsageQueries, EmptyTableGivesTheLabelWithZerosAndNoDays) {
    // The label is echoed as the date. The text bounds "0000" and "9999" sort below and above
    // every timestamp used here.
    const auto today = sum_usage_between(db(), "today", "0000", "9999", 0.93);
    ASSERT_TRUE(today) << today.error().message;
    EXPECT_EQ(json_of(*today), R"({"date":"today","input_tokens":0,"output_tokens":0,"cache_creation_tokens":0,)"
                               R"("cache_read_tokens":0,"cost_eur":0.0,"sessions":0})");
    // Dates 9 to 16 June; with no rows the list is empty, not a run of zero days.
    const auto days = query_daily_stats(db(), june(9), june(16), paris(), 0.93);
    ASSERT_TRUE(days) << days.error().message;
    EXPECT_TRUE(days->empty());
    EXPECT_EQ(json_of(*days), "[]");
}

TEST_F(UsageQueries, SumCountsTheHalfOpenRangeAndDistinctSessions) {
    insert({.timestamp = "2026-06-15T08:00:00.000Z",
            .cost_usd = 1.0,
            .input_tokens = 10,
            .output_tokens = 20,
            .cache_creation_tokens = 30,
            .cache_read_tokens = 40,
            .session_id = "a"});
    insert({.timestamp = "2026-06-15T09:00:00.000Z",
            .cost_usd = 2.0,
            .input_tokens = 1,
            .output_tokens = 2,
            .cache_creation_tokens = 3,
            .cache_read_tokens = 4,
            .session_id = "a"});
    insert({.timestamp = "2026-06-15T10:59:59.999Z", .cost_usd = 4.0, .input_tokens = 100, .session_id = "b"});
    // Outside: the end is exclusive, and a row just before the start.
    insert({.timestamp = "2026-06-15T11:00:00.000Z", .cost_usd = 100.0, .input_tokens = 1000, .session_id = "c"});
    insert({.timestamp = "2026-06-15T07:59:59.999Z", .cost_usd = 100.0, .input_tokens = 1000, .session_id = "d"});

    // The rows at 08:00, 09:00 and 10:59:59.999 count. Input is 10 + 1 + 100 = 111 and cost 7 ×
    // 0.5 = 3.5 €, and sessions a and b give 2.
    const auto sum = sum_usage_between(db(), "2026-06-15", "2026-06-15T08:00:00.000Z", "2026-06-15T11:00:00.000Z", 0.5);
    ASSERT_TRUE(sum) << sum.error().message;
    EXPECT_EQ(*sum, (DayStats{"2026-06-15", 111, 22, 33, 44, 3.5, 2}));
}

TEST_F(UsageQueries, DaysAreTheLocalDaysOfTheZone) {
    // Paris, June: UTC+2. Local 9 June begins at 8 June 22:00 UTC; local 01:30 on 15 June is 14 June 23:30 UTC.
    insert({.timestamp = "2026-06-08T21:59:59.999Z", .cost_usd = 16.0, .input_tokens = 16, .session_id = "c"});
    insert({.timestamp = "2026-06-08T22:00:00.000Z", .cost_usd = 1.0, .input_tokens = 1, .session_id = "a"});
    insert({.timestamp = "2026-06-14T10:00:00.000Z", .cost_usd = 4.0, .input_tokens = 4, .session_id = "b"});
    insert({.timestamp = "2026-06-14T23:30:00.000Z", .cost_usd = 2.0, .input_tokens = 2, .session_id = "a"});
    insert({.timestamp = "2026-06-15T12:00:00.000Z", .cost_usd = 8.0, .input_tokens = 8, .session_id = "a"});
    insert({.timestamp = "2026-06-15T22:00:00.000Z", .cost_usd = 32.0, .input_tokens = 32, .session_id = "d"});

    // The end date is exclusive: local 16 June 00:00 (22:00 UTC) is left out, as is the local 8
    // June row. Days without rows, such as 10 to 13 June, are absent.
    const auto days = query_daily_stats(db(), june(9), june(16), paris(), 1.0);
    ASSERT_TRUE(days) << days.error().message;
    // 15 June joins the local 01:30 row and the noon row: 2 + 8 = 10, both in session a.
    const std::vector<DayStats> expected = {
        {"2026-06-09", 1, 0, 0, 0, 1.0, 1},
        {"2026-06-14", 4, 0, 0, 0, 4.0, 1},
        {"2026-06-15", 10, 0, 0, 0, 10.0, 1},
    };
    EXPECT_EQ(*days, expected);

    // The same rows as the sum over the day's own bounds.
    const auto today = period_bounds("today", test::fixed_time("2026-06-15T10:00:00Z", "Europe/Paris"));
    const auto sum = sum_usage_between(db(), "2026-06-15", today.start, today.end, 1.0);
    ASSERT_TRUE(sum) << sum.error().message;
    EXPECT_EQ(*sum, expected.back());
}

TEST_F(UsageQueries, ADayTheZoneSkippedHoldsNoRow) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "a zone's history is the IANA database's, which Windows does not have";
    }
    // Samoa went from 29 December 2011 23:59:59 (UTC-10) to 31 December 00:00 (UTC+14).
    const timeutil::ZonePtr apia = test::named_zone("Pacific/Apia");
    insert({.timestamp = "2011-12-30T09:59:59.999Z", .cost_usd = 1.0}); // local 29 December 23:59
    insert({.timestamp = "2011-12-30T10:00:00.000Z", .cost_usd = 2.0}); // local 31 December 00:00
    // The query spans 29 December to 1 January. Local 30 December never occurred, so only two days
    // come back.
    const auto days = query_daily_stats(db(), date::year{2011} / 12 / 29, date::year{2012} / 1 / 1, *apia, 1.0);
    ASSERT_TRUE(days) << days.error().message;
    ASSERT_EQ(days->size(), 2U);
    EXPECT_EQ((*days)[0].date, "2011-12-29");
    EXPECT_EQ((*days)[0].cost_eur, 1.0);
    EXPECT_EQ((*days)[1].date, "2011-12-31");
    EXPECT_EQ((*days)[1].cost_eur, 2.0);
}

TEST_F(UsageQueries, RateFallsBackTo093WhenTheSettingsRowCannotBeRead) {
    set_money(20.0, 1.25);
    EXPECT_DOUBLE_EQ(usd_to_eur_rate_or_default(db()), 1.25);
    // A rate stored as non-numeric text cannot be read, so the default 0.93 is returned, as it is
    // once no settings row is left.
    exec("UPDATE settings SET usd_to_eur_rate = 'lots'");
    EXPECT_DOUBLE_EQ(usd_to_eur_rate_or_default(db()), 0.93);
    exec("DELETE FROM settings");
    EXPECT_DOUBLE_EQ(usd_to_eur_rate_or_default(db()), 0.93);
}

TEST_F(UsageQueries, RateZeroZeroesTheCost) {
    insert({.timestamp = "2026-06-15T08:00:00.000Z", .cost_usd = 3.0});
    // The row is still listed, and only its cost becomes 0.
    const auto days = query_daily_stats(db(), june(15), june(16), utc(), 0.0);
    ASSERT_TRUE(days) << days.error().message;
    ASSERT_EQ(days->size(), 1U);
    EXPECT_EQ((*days)[0].cost_eur, 0.0);
}

TEST_F(UsageQueries, DatabaseErrorsAreReturnedWithSqliteWording) {
    // A token count stored as text cannot be summed.
    exec("INSERT INTO usage_entries (uuid, session_id, timestamp, model, input_tokens) "
         "VALUES ('x', 's', '2026-06-15T08:00:00.000Z', 'm', 'many')");
    // The text value makes the whole daily query fail instead of skipping the row.
    const auto days = query_daily_stats(db(), june(15), june(16), utc(), 1.0);
    ASSERT_FALSE(days);
    EXPECT_EQ(days.error().message, "Invalid column type Text at index: 4, name: input_tokens");

    // Both queries report the dropped table with SQLite's wording.
    exec("DROP TABLE usage_entries");
    const auto sum = sum_usage_between(db(), "today", "0000", "9999", 1.0);
    ASSERT_FALSE(sum);
    EXPECT_EQ(sum.error().message, "no such table: usage_entries");
    const auto missing = query_daily_stats(db(), june(15), june(16), utc(), 1.0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "no such table: usage_entries");
}

TEST(DayStatsJson, WritesTheSevenKeysInOrderAndListsAsArrays) {
    // A negative count is written as it is, and 20.0 keeps its decimal point.
    const std::vector<DayStats> days = {{"2026-06-14", 1, -2, 3, 4, 0.5, 6}, {"2026-06-15", 0, 0, 0, 0, 20.0, 0}};
    EXPECT_EQ(json_of(days), R"([{"date":"2026-06-14","input_tokens":1,"output_tokens":-2,)"
                             R"("cache_creation_tokens":3,"cache_read_tokens":4,"cost_eur":0.5,"sessions":6},)"
                             R"({"date":"2026-06-15","input_tokens":0,"output_tokens":0,"cache_creation_tokens":0,)"
                             R"("cache_read_tokens":0,"cost_eur":20.0,"sessions":0}])");
}

} // namespace
} // namespace velmora
