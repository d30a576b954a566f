// The reports computed by the program equal those of the plain summing queries on generated stores: integers and
// texts exactly, floats within a relative 1e-12 (the summing order may differ).
#include "reports/breakdowns.h"
#include "reports/limits.h"
#include "reports/periods.h"
#include "reports/stats.h"
#include "store/recent_usage.h"

#include "report_fixture.h"
#include "support/json_text.h"
#include "support/reference_reports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace velmora {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// Exact equality is checked first so equal infinities pass, since their difference is NaN.
// Otherwise the gap must be at most 1e-12 of the larger magnitude.
bool close(double a, double b) {
    return a == b || std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b));
}

/// Every field equal, floats within the tolerance.
bool same(const DayStats& a, const DayStats& b) {
    return a.date == b.date && a.input_tokens == b.input_tokens && a.output_tokens == b.output_tokens &&
           a.cache_creation_tokens == b.cache_creation_tokens && a.cache_read_tokens == b.cache_read_tokens &&
           close(a.cost_eur, b.cost_eur) && a.sessions == b.sessions;
}
// Declared ahead of the vector template so that template's call can find it. It is defined after
// it because month stats compare their days through that template.
bool same(const MonthStats& a, const MonthStats& b);
bool same(const AllTimeStats& a, const AllTimeStats& b) {
    return close(a.total_cost_eur, b.total_cost_eur) && a.total_input_tokens == b.total_input_tokens &&
           a.total_output_tokens == b.total_output_tokens && a.total_sessions == b.total_sessions &&
           a.first_entry_date == b.first_entry_date;
}
// Every one of the sparkline_days points must agree as well.
bool same(const BurnStats& a, const BurnStats& b) {
    bool equal = close(a.daily_avg_eur, b.daily_avg_eur) && close(a.projected_month_eur, b.projected_month_eur) &&
                 close(a.projected_roi, b.projected_roi);
    for (std::size_t i = 0; i < sparkline_days; ++i) {
        equal = equal && close(a.sparkline[i], b.sparkline[i]);
    }
    return equal;
}
bool same(const LimitStatus& a, const LimitStatus& b) {
    return a.used_tokens == b.used_tokens && close(a.cost_eur, b.cost_eur) && a.limit_tokens == b.limit_tokens &&
           close(a.percentage, b.percentage) && a.resets_in_minutes == b.resets_in_minutes;
}
bool same(const LimitsAnswer& a, const LimitsAnswer& b) {
    return same(a.session, b.session) && same(a.week, b.week);
}
bool same(const ModelBreakdownRow& a, const ModelBreakdownRow& b) {
    return a.model == b.model && close(a.cost_eur, b.cost_eur) && a.total_tokens == b.total_tokens &&
           close(a.percentage, b.percentage);
}
bool same(const ProjectBreakdownRow& a, const ProjectBreakdownRow& b) {
    return a.project == b.project && close(a.cost_eur, b.cost_eur) && a.total_tokens == b.total_tokens &&
           close(a.percentage, b.percentage);
}
// Elements are compared by position, so both sides must also order ties the same way.
template <typename T> bool same(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) {
            return false;
        }
    }
    return true;
}
bool same(const MonthStats& a, const MonthStats& b) {
    return close(a.total_cost_eur, b.total_cost_eur) && close(a.subscription_cost_eur, b.subscription_cost_eur) &&
           close(a.roi_ratio, b.roi_ratio) && same(a.days, b.days);
}

/// Both succeed and agree; the answers' JSON texts in the failure message.
template <typename T>
::testing::AssertionResult agree(const sqlite::Result<T>& expected, const sqlite::Result<T>& actual) {
    // The reference is checked first; if both fail, the reference's message is reported.
    if (!expected) {
        return ::testing::AssertionFailure() << "the summing queries failed: " << expected.error().message;
    }
    if (!actual) {
        return ::testing::AssertionFailure() << "failed: " << actual.error().message;
    }
    // On a mismatch both answers are printed as JSON, which the message needs since the structs
    // print nothing of their own.
    if (!same(*expected, *actual)) {
        return ::testing::AssertionFailure()
               << "\n  expected " << test::json_of(*expected) << "\n  actual   " << test::json_of(*actual);
    }
    return ::testing::AssertionSuccess();
}

/// When the store is read and what its rows look like around that instant.
struct Scenario {
    const char* name;
    // An instant text read by test::fixed_time, and the zone name it is paired with.
    const char* now;
    const char* zone;
};

// GoogleTest calls this to print the parameter in failure messages instead of its raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name << " (" << scenario.now << ", " << scenario.zone << ")";
}

// Each scenario fixes the clock near something the periods must handle: a daylight change, a
// skipped or repeated local midnight, a month edge, or an offset that is large or not a whole
// hour.
const Scenario scenarios[] = {
    {"mid-month, zone ahead of UTC", "2026-06-15T16:00:00Z", "Europe/Paris"},
    {"week and burn across the spring change", "2026-03-10T15:00:00Z", "America/New_York"},
    {"evening of the autumn change, zone behind UTC", "2026-11-02T03:30:00Z", "America/New_York"},
    {"a day whose local midnight does not exist", "2026-09-06T15:00:00Z", "America/Santiago"},
    {"a day whose local midnight comes twice", "2025-11-02T15:00:00Z", "America/Havana"},
    {"the day after a repeated midnight", "2025-11-03T15:00:00Z", "America/Havana"},
    {"a skipped midnight in a zone ahead of UTC", "2026-03-29T10:00:00Z", "Asia/Beirut"},
    {"the day before a skipped midnight", "2026-03-28T10:00:00Z", "Asia/Beirut"},
    {"zone twelve hours ahead of UTC", "2026-06-15T11:30:00Z", "Pacific/Auckland"},
    {"last millisecond of a month", "2026-01-31T23:59:59.999Z", "UTC"},
    {"first instant of a month", "2026-02-01T00:00:00Z", "UTC"},
    {"zone 5:45 ahead of UTC", "2026-06-15T16:00:00Z", "Asia/Kathmandu"},
    {"every row long before the periods", "2027-08-20T12:00:00Z", "Europe/Paris"},
};

/// Generates a store around `now`: sessions of minutes to hours (many across midnight) over 75 days and into the
/// future, rows at and next to every bound the reports use, a few odd timestamp texts, and pairs of models and
/// projects whose costs are equal in every period.
class StoreGenerator {
public:
    using Insert = std::function<void(const test::Entry&)>;

    // Only a reference to `time` is kept, so it must outlive the generator; the fixture's member
    // does.
    StoreGenerator(Insert insert, const TimeContext& time, std::uint64_t seed)
        : m_insert(std::move(insert)), m_time(time), m_random(seed) {}

    void generate() {
        const auto now = m_time.now();
        // 40 sessions start anywhere from 75 days before now to a day after it. Each lasts 10
        // minutes to 10 h 10 min and holds 5 to 44 rows at random instants, all under one project.
        for (int s = 0; s < 40; ++s) {
            const std::string session = "session-" + std::to_string(s);
            const auto start = now - std::chrono::hours{24 * 75} + milliseconds{uniform(76LL * 24 * 3600 * 1000)};
            const auto length = milliseconds{600000 + uniform(10LL * 3600 * 1000)};
            const int entries = 5 + static_cast<int>(uniform(40));
            const std::string& project = projects[uniform(std::size(projects))];
            for (int e = 0; e < entries; ++e) {
                insert_at(start + milliseconds{uniform(length.count())}, session, project);
            }
        }
        // One millisecond before, at and after every bound, so each inclusive start and exclusive
        // end is tested on both sides. uniform(7) never picks the last project.
        for (const auto bound : bounds()) {
            for (const milliseconds offset : {milliseconds{-1}, milliseconds{0}, milliseconds{1}}) {
                insert_at(bound + offset, "session-edge-" + std::to_string(uniform(5)), projects[uniform(7)]);
            }
        }
        // Texts that sort among the stored ones without being in the usual form.
        for (const char* odd :
             {"2026-06-15T10:00:00Z", "2026-06-15T09:00:00+02:00", "2026-03-09", "2026-09-06 12:00"}) {
            insert_text(odd, "session-odd", "velmora");
        }
        // Equal costs in every period: each pair shares its instant and its cost.
        for (int i = 0; i < 12; ++i) {
            const auto at = now - milliseconds{uniform(40LL * 24 * 3600 * 1000)};
            // A multiple of 1/256 below 16 is exact in a double, so twelve of them sum exactly in
            // any order. The two rows of a pair therefore stay exact ties.
            const double cost = static_cast<double>(uniform(4096)) / 256.0;
            m_insert({.timestamp = timeutil::format_utc_timestamp(at),
                      .cost_usd = cost,
                      .input_tokens = 7,
                      .session_id = "session-tie",
                      .model = "tie-a",
                      .project = "tie-x"});
            m_insert({.timestamp = timeutil::format_utc_timestamp(at),
                      .cost_usd = cost,
                      .input_tokens = 7,
                      .session_id = "session-tie",
                      .model = "tie-b",
                      .project = "tie-y"});
        }
    }

private:
    static constexpr const char* models[] = {"claude-opus-4-5", "claude-sonnet-4-5", "claude-haiku-4-5",
                                             "claude-3-5-sonnet", "free-model"};
    static inline const std::string projects[] = {"velmora", "atlas", "",      "(inconnu)",
                                                  "beta",    "gamma", "delta", "epsilon"};

    // A value in [0, below); `below` must be positive.
    std::int64_t uniform(std::int64_t below) {
        return static_cast<std::int64_t>(m_random() % static_cast<std::uint64_t>(below));
    }

    /// The instants at which the periods and windows of the reports begin or end, and UTC midnights among them.
    std::vector<system_clock::time_point> bounds() const {
        const auto now = m_time.now();
        const auto today = timeutil::local_today(m_time);
        std::vector<system_clock::time_point> at = {now, now - session_window_length, now - week_window_length};
        // 1 gives the end of every period, 0 today's start and -6 the week's start. The other
        // offsets sit a day or a week beside them.
        for (const int day : {1, 0, -1, -6, -7, -13, -14}) {
            at.push_back(timeutil::local_midnight(timeutil::add_days(today, day), *m_time.zone));
            at.push_back(date::sys_days{timeutil::add_days(today, day)});
        }
        const date::year_month_day first{today.year(), today.month(), date::day{1}};
        at.push_back(timeutil::local_midnight(first, *m_time.zone));
        at.push_back(date::sys_days{first});
        return at;
    }

    void insert_at(system_clock::time_point at, const std::string& session, const std::string& project) {
        insert_text(timeutil::format_utc_timestamp(at), session, project);
    }

    void insert_text(const std::string& timestamp, const std::string& session, const std::string& project) {
        const std::size_t model = static_cast<std::size_t>(uniform(std::size(models)));
        // Most costs are arbitrary doubles; the free model costs nothing.
        const double cost =
            model == 4 ? 0.0 : static_cast<double>(m_random() >> 11) / static_cast<double>(1ULL << 53) * 3.0;
        m_insert({.timestamp = timestamp,
                  .cost_usd = cost,
                  .input_tokens = uniform(20000) - 10,
                  .output_tokens = uniform(8000),
                  .cache_creation_tokens = uniform(50000),
                  .cache_read_tokens = uniform(500000),
                  .session_id = session,
                  .model = models[model],
                  .project = project});
    }

    Insert m_insert;
    const TimeContext& m_time;
    std::mt19937_64 m_random;
};

class ReportEquivalence : public test::StoreFixture, public ::testing::WithParamInterface<Scenario> {
protected:
    // Built from the scenario's instant and zone; the generator and both sides of every comparison
    // read this one clock.
    const TimeContext time = test::fixed_time(GetParam().now, GetParam().zone);

    void generate(std::uint64_t seed) {
        StoreGenerator([this](const test::Entry& entry) { insert(entry); }, time, seed).generate();
    }

    /// Every report command both ways: the refresh's seven calls in the page's order first, then the others. Each
    /// call reads the store through `source()`.
    void expect_same_reports(const std::function<UsageSource()>& source) {
        // The reference queries read the connection directly; the program's commands read whatever
        // `source()` builds on each call.
        sqlite::Connection& c = db();
        using Limits = sqlite::Result<LimitsAnswer>;
        EXPECT_TRUE(agree(reference::get_stats_today(c, time), get_stats_today(source(), time))) << "today";
        EXPECT_TRUE(agree(reference::get_stats_week(c, time), get_stats_week(source(), time))) << "week";
        EXPECT_TRUE(agree(reference::get_stats_month(c, time), get_stats_month(source(), time))) << "month";
        EXPECT_TRUE(
            agree(reference::get_model_breakdown(c, time, "month"), get_model_breakdown(source(), time, "month")))
            << "models of the month";
        // compute_limits returns a plain answer, not a result, so both sides are wrapped to share
        // agree.
        EXPECT_TRUE(agree(Limits(reference::compute_limits(c, time)), Limits(compute_limits(source(), time))))
            << "limits";
        EXPECT_TRUE(agree(reference::get_burn(c, time), get_burn(source(), time))) << "burn";
        EXPECT_TRUE(
            agree(reference::get_project_breakdown(c, time, "month"), get_project_breakdown(source(), time, "month")))
            << "projects of the month";
        EXPECT_TRUE(agree(reference::get_all_time(c), get_all_time(source()))) << "all time";
        // The empty name stands for all time.
        for (const char* period : {"today", "week", ""}) {
            EXPECT_TRUE(
                agree(reference::get_model_breakdown(c, time, period), get_model_breakdown(source(), time, period)))
                << "models of " << period;
            EXPECT_TRUE(
                agree(reference::get_project_breakdown(c, time, period), get_project_breakdown(source(), time, period)))
                << "projects of " << period;
        }
    }

    /// Straight from the connection, and through a copy of the refresh's rows shared by the calls, as the
    /// dispatcher reads.
    void expect_same_reports_both_ways(RecentUsage& recent) {
        {
            SCOPED_TRACE("read from the store");
            expect_same_reports([this] { return UsageSource(db()); });
        }
        SCOPED_TRACE("read through the copy of the refresh's rows");
        // The same RecentUsage is handed to every call and survives into the test's second pass,
        // where it must not answer from rows copied before the store changed.
        expect_same_reports([this, &recent] { return UsageSource(db(), recent, dashboard_range(time)); });
    }
};

TEST_P(ReportEquivalence, GeneratedStoresGiveTheSameAnswers) {
    // Each seed starts from an empty table, so the stores do not accumulate across seeds.
    for (const std::uint64_t seed : {1, 2, 3}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        exec("DELETE FROM usage_entries");
        set_money(20.0, 0.87);
        generate(seed);
        RecentUsage recent;
        expect_same_reports_both_ways(recent);

        // Writes between two refreshes: the copy taken by the first must not answer the second.
        const std::string now = timeutil::format_utc_timestamp(time.now() - std::chrono::minutes{1});
        insert({.timestamp = now, .cost_usd = 1.5, .input_tokens = 100, .session_id = "late", .model = "late-model"});
        // Every seventh row changes cost and project and every eleventh is deleted, so rows copied
        // earlier no longer match the store.
        exec("UPDATE usage_entries SET cost_usd = cost_usd + 2.0, project = 'moved' WHERE id % 7 = 0");
        exec("DELETE FROM usage_entries WHERE id % 11 = 0");
        expect_same_reports_both_ways(recent);
    }
}

// With no rows at all both sides must still succeed and agree.
TEST_P(ReportEquivalence, EmptyStoreGivesTheSameAnswers) {
    RecentUsage recent;
    expect_same_reports_both_ways(recent);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ReportEquivalence, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& scenario) {
                             std::string name = scenario.param.name;
                             for (char& c : name) {
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // parameter names, so every other character of the scenario name
                                 // becomes '_'.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

} // namespace
} // namespace velmora
