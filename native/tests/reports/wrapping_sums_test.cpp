// Token sums past the 64-bit range wrap around, as the log parse's own sums do, instead of failing the reports.
#include "reports/breakdowns.h"
#include "reports/limits.h"
#include "reports/stats.h"

#include "report_fixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {

constexpr std::int64_t max_tokens = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t wrapped = std::numeric_limits<std::int64_t>::min(); // max + 1

class WrappingSums : public test::StoreFixture {
protected:
    const TimeContext utc = test::fixed_time("2026-06-15T12:00:00Z", "UTC");

    void SetUp() override {
        test::StoreFixture::SetUp();
        // Two entries of today whose counts of each kind add up to 2^63; together with the cache reads the
        // breakdowns' four-kind totals pass it as well.
        insert({.timestamp = "2026-06-15T08:00:00.000Z",
                .cost_usd = 1.0,
                .input_tokens = max_tokens,
                .output_tokens = max_tokens,
                .cache_creation_tokens = max_tokens,
                .cache_read_tokens = max_tokens});
        insert({.timestamp = "2026-06-15T09:00:00.000Z",
                .cost_usd = 2.0,
                .input_tokens = 1,
                .output_tokens = 1,
                .cache_creation_tokens = 1,
                .cache_read_tokens = 1});
    }
};

TEST_F(WrappingSums, PeriodStatisticsWrapInsteadOfFailing) {
    const DayStats expected{"2026-06-15", wrapped, wrapped, wrapped, wrapped, 3.0 * 0.93, 1};

    const auto today = get_stats_today(db(), utc);
    ASSERT_TRUE(today) << today.error().message;
    EXPECT_EQ(*today, expected);

    const auto week = get_stats_week(db(), utc);
    ASSERT_TRUE(week) << week.error().message;
    EXPECT_EQ(week->back(), expected);

    const auto month = get_stats_month(db(), utc);
    ASSERT_TRUE(month) << month.error().message;
    ASSERT_EQ(month->days.size(), 1U);
    EXPECT_EQ(month->days[0].input_tokens, wrapped);

    const auto burn = get_burn(db(), utc);
    ASSERT_TRUE(burn) << burn.error().message;
    EXPECT_DOUBLE_EQ(burn->sparkline.back(), 3.0 * 0.93);

    const auto all = get_all_time(db());
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_EQ(all->total_input_tokens, wrapped);
    EXPECT_EQ(all->total_output_tokens, wrapped);
}

TEST_F(WrappingSums, BreakdownTotalsWrapInsteadOfFailing) {
    // Per row the four kinds wrap (4 × max = -4), and the two rows together: -4 + 4 = 0.
    const auto models = get_model_breakdown(db(), utc, "today");
    ASSERT_TRUE(models) << models.error().message;
    ASSERT_EQ(models->size(), 1U);
    EXPECT_EQ((*models)[0].total_tokens, 0);
    EXPECT_DOUBLE_EQ((*models)[0].percentage, 100.0);

    const auto projects = get_project_breakdown(db(), utc, "month");
    ASSERT_TRUE(projects) << projects.error().message;
    ASSERT_EQ(projects->size(), 1U);
    EXPECT_EQ((*projects)[0].total_tokens, 0);
}

TEST_F(WrappingSums, LimitWindowsCountTheWrappedTotal) {
    // Three kinds per row: 3 × max wraps to max - 2, plus 3 from the other row: max + 1, which wraps.
    const LimitsAnswer limits = compute_limits(db(), utc);
    EXPECT_EQ(limits.session.used_tokens, wrapped);
    EXPECT_EQ(limits.week.used_tokens, wrapped);
    EXPECT_DOUBLE_EQ(limits.week.cost_eur, 3.0 * 0.93);
    EXPECT_EQ(limits.session.resets_in_minutes, 60);
}

} // namespace
} // namespace velmora
