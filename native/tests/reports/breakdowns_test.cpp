/*
 * Tests get_model_breakdown and get_project_breakdown on a store filled through StoreFixture, with
 * the clock fixed just after local midnight in Paris. Rows of the named period are grouped by
 * model or project. Each group gets its cost converted to EUR at the settings rate, all four token
 * kinds summed, and its share of the period's whole cost. Groups come out by cost, highest first,
 * with projects cut to five. Database failures come back as the error of the result instead of
 * rows.
 */
#include "reports/breakdowns.h"

#include "report_fixture.h"

#include "support/json_text.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::Entry;

using test::json_of;

class Breakdowns : public test::StoreFixture {
protected:
    // 00:10 local time in Paris on 15 June 2026.
    const TimeContext paris = test::fixed_time("2026-06-14T22:10:00Z", "Europe/Paris");

    // An error fails the test but still yields an empty vector, so the checks that follow report a
    // mismatch instead of reading an absent value.
    auto models(std::string_view period) {
        auto rows = get_model_breakdown(db(), paris, period);
        EXPECT_TRUE(rows) << rows.error().message;
        return rows.value_or(std::vector<ModelBreakdownRow>{});
    }
    auto projects(std::string_view period) {
        auto rows = get_project_breakdown(db(), paris, period);
        EXPECT_TRUE(rows) << rows.error().message;
        return rows.value_or(std::vector<ProjectBreakdownRow>{});
    }
};

// A 1 June row lies outside 15 June in Paris, so both breakdowns are empty and serialise as "[]".
TEST_F(Breakdowns, PeriodWithoutRowsGivesEmptyArrays) {
    insert({.timestamp = "2026-06-01T10:00:00.000Z", .cost_usd = 1.0});
    EXPECT_EQ(json_of(models("today")), "[]");
    EXPECT_EQ(json_of(projects("today")), "[]");
}

// Worked numbers: 6 + 4 USD at the default rate 0.93 is 9.3 EUR; tokens are 1 + 2 + 3 + 4 + 10 =
// 20, cache reads included. The rows name no project and come out under velmora.
TEST_F(Breakdowns, OneModelTakesTheWholeShareAtTheSettingsRate) {
    insert({.timestamp = "2026-06-14T22:05:00.000Z",
            .cost_usd = 6.0,
            .input_tokens = 1,
            .output_tokens = 2,
            .cache_creation_tokens = 3,
            .cache_read_tokens = 4,
            .model = "claude-opus-4"});
    insert({.timestamp = "2026-06-14T22:09:00.000Z", .cost_usd = 4.0, .input_tokens = 10, .model = "claude-opus-4"});
    EXPECT_EQ(json_of(models("today")),
              R"([{"model":"claude-opus-4","cost_eur":9.3,"total_tokens":20,"percentage":100.0}])");
    EXPECT_EQ(json_of(projects("today")),
              R"([{"project":"velmora","cost_eur":9.3,"total_tokens":20,"percentage":100.0}])");
}

// At rate 2.0, opus is (3 + 4) x 2 = 14 EUR with 5 + 1 tokens and a share of 7 / 12. Sonnet has 4
// / 12 and haiku 1 / 12. The 20 June row lies after the month's end at the next local midnight.
TEST_F(Breakdowns, ModelsByCostWithSharesOfThePeriod) {
    exec("UPDATE settings SET usd_to_eur_rate = 2.0");
    insert({.timestamp = "2026-06-10T10:00:00.000Z", .cost_usd = 1.0, .cache_read_tokens = 100, .model = "haiku"});
    insert({.timestamp = "2026-06-11T10:00:00.000Z", .cost_usd = 3.0, .input_tokens = 5, .model = "opus"});
    insert({.timestamp = "2026-06-12T10:00:00.000Z", .cost_usd = 4.0, .output_tokens = 7, .model = "sonnet"});
    insert({.timestamp = "2026-06-13T10:00:00.000Z", .cost_usd = 4.0, .output_tokens = 1, .model = "opus"});
    insert({.timestamp = "2026-06-20T10:00:00.000Z", .cost_usd = 50.0, .model = "future"});
    const std::vector<ModelBreakdownRow> expected = {
        {"opus", 14.0, 6, 58.333333333333336},
        {"sonnet", 8.0, 7, 33.333333333333329},
        {"haiku", 2.0, 100, 8.3333333333333321},
    };
    const auto rows = models("month");
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].model, expected[i].model);
        EXPECT_DOUBLE_EQ(rows[i].cost_eur, expected[i].cost_eur);
        EXPECT_EQ(rows[i].total_tokens, expected[i].total_tokens);
        EXPECT_DOUBLE_EQ(rows[i].percentage, expected[i].percentage);
    }
}

TEST_F(Breakdowns, TopFiveProjectsWithSharesOfAllProjects) {
    for (int i = 1; i <= 7; ++i) {
        insert({.timestamp = "2026-06-1" + std::to_string(i) + "T10:00:00.000Z",
                .cost_usd = static_cast<double>(i),
                .cache_read_tokens = i * 100,
                .project = "p" + std::to_string(i)});
    }
    // The rate is read when the query runs, so changing it after the inserts still applies.
    exec("UPDATE settings SET usd_to_eur_rate = 1.0");
    // Everything up to the next local midnight: 15 June 2026 and before.
    const auto rows = projects("anything");
    ASSERT_EQ(rows.size(), 5U);
    double shares = 0.0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int cost = 5 - static_cast<int>(i);
        EXPECT_EQ(rows[i].project, "p" + std::to_string(cost));
        EXPECT_DOUBLE_EQ(rows[i].cost_eur, cost);
        EXPECT_EQ(rows[i].total_tokens, cost * 100);
        EXPECT_DOUBLE_EQ(rows[i].percentage, cost / 15.0 * 100.0);
        shares += rows[i].percentage;
    }
    EXPECT_DOUBLE_EQ(shares, 100.0); // p6 and p7 are stamped after the next local midnight

    // With the clock on 30 June and an empty period name, all seven projects count: the whole is 1
    // + ... + 7 = 28, and the five shown, p7 to p3, hold 25 of it. Shares are of all projects, not
    // of the five returned.
    const auto all = get_project_breakdown(db(), test::fixed_time("2026-06-30T10:00:00Z", "UTC"), "");
    ASSERT_TRUE(all) << all.error().message;
    ASSERT_EQ(all->size(), 5U);
    EXPECT_EQ(all->front().project, "p7");
    EXPECT_EQ(all->back().project, "p3");
    double top_five = 0.0;
    for (const auto& row : *all) {
        top_five += row.percentage;
    }
    EXPECT_DOUBLE_EQ(top_five, 25.0 / 28.0 * 100.0);
}

// Both the empty project and "(inconnu)" fall in one group: 1 + 2 = 3 USD, a share of 3 / 5.5. It
// sorts before velmora's 2.5.
TEST_F(Breakdowns, EntriesWithoutProjectShareAGroupWithOneNamedUnknown) {
    insert({.timestamp = "2026-06-14T22:05:00.000Z", .cost_usd = 1.0, .project = ""});
    insert({.timestamp = "2026-06-14T22:06:00.000Z", .cost_usd = 2.0, .project = "(inconnu)"});
    insert({.timestamp = "2026-06-14T22:07:00.000Z", .cost_usd = 2.5, .project = "velmora"});
    const auto rows = projects("today");
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].project, "(inconnu)");
    EXPECT_DOUBLE_EQ(rows[0].cost_eur, 3.0 * 0.93);
    EXPECT_DOUBLE_EQ(rows[0].percentage, 3.0 / 5.5 * 100.0);
    EXPECT_EQ(rows[1].project, "velmora");
}

// With a period total of zero, every share is 0 instead of a division by zero, and models with no
// cost are still listed.
TEST_F(Breakdowns, ZeroCostsGiveZeroShares) {
    insert({.timestamp = "2026-06-14T22:05:00.000Z", .input_tokens = 10, .model = "a", .project = "x"});
    insert({.timestamp = "2026-06-14T22:06:00.000Z", .input_tokens = 20, .model = "b", .project = "y"});
    for (const auto& row : models("today")) {
        EXPECT_EQ(row.percentage, 0.0) << row.model;
        EXPECT_EQ(row.cost_eur, 0.0);
    }
    for (const auto& row : projects("today")) {
        EXPECT_EQ(row.percentage, 0.0) << row.project;
    }
    EXPECT_EQ(models("today").size(), 2U);
}

// Local midnight of 15 June in Paris is 22:00 UTC on the 14th, so the row one millisecond earlier
// is yesterday's. Every period here ends at the next local midnight, which leaves out the 16 June
// row. Rows sort by cost: today (2) before yesterday (1).
TEST_F(Breakdowns, TodayStartsAtLocalMidnightAndOtherNamesMeanAllTime) {
    insert({.timestamp = "2026-06-14T21:59:59.999Z", .cost_usd = 1.0, .model = "yesterday"});
    insert({.timestamp = "2026-06-14T22:00:00.000Z", .cost_usd = 2.0, .model = "today"});
    insert({.timestamp = "2026-06-16T10:00:00.000Z", .cost_usd = 4.0, .model = "future"});
    struct Case {
        const char* period;
        std::vector<std::string> models;
    };
    const Case cases[] = {
        {"today", {"today"}},
        {"", {"today", "yesterday"}},
        {"TODAY", {"today", "yesterday"}},
        {"week", {"today", "yesterday"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const auto& row : models(c.period)) {
            names.push_back(row.model);
        }
        EXPECT_EQ(names, c.models) << c.period;
    }
}

// An undecodable text in a grouped column fails the whole query with the column named. A missing
// table passes SQLite's own message through.
TEST_F(Breakdowns, DatabaseErrorsAreTheAnswer) {
    insert({.timestamp = "2026-06-14T22:05:00.000Z", .cost_usd = 1.0});
    exec("UPDATE usage_entries SET model = CAST(X'FF' AS TEXT), project = CAST(X'FE' AS TEXT)");
    EXPECT_EQ(get_model_breakdown(db(), paris, "today").error().message, "invalid utf-8 sequence in column model");
    EXPECT_EQ(get_project_breakdown(db(), paris, "today").error().message, "invalid utf-8 sequence in column project");

    exec("DROP TABLE usage_entries");
    EXPECT_EQ(get_model_breakdown(db(), paris, "month").error().message, "no such table: usage_entries");
    EXPECT_EQ(get_project_breakdown(db(), paris, "month").error().message, "no such table: usage_entries");
}

} // namespace
} // namespace velmora
