/*
 * Computes the reference figures for the reports directly from usage_entries with plain SQL, one
 * query per figure, as a second way to arrive at the numbers. Each public function turns local
 * days or periods into UTC timestamp text, binds that pair as a half-open range through
 * prepare_range, reads the result with step_one, collect, read_day or read_group, and multiplies
 * dollar sums by the stored USD-to-EUR rate. Timestamps are compared as text, so the bounds must
 * be formatted exactly as the stored values are. query_daily_stats leaves out days without rows;
 * get_stats_week fills them back in, while the month and burn figures work on the sparse list.
 */
#include "support/reference_reports.h"

#include "reports/periods.h"
#include "store/store.h"
#include "timeutil/rfc3339.h"

#include <algorithm>
#include <optional>
#include <string>

namespace velmora::reference {
namespace {

// COALESCE turns an empty range into a row of zeros instead of NULLs, so the integer and real
// reads in read_day succeed; the column order is the one read_day expects.
constexpr std::string_view sum_usage_sql =
    "SELECT COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0), "
    "COALESCE(SUM(cache_creation_tokens), 0), COALESCE(SUM(cache_read_tokens), 0), "
    "COALESCE(SUM(cost_usd), 0.0), COUNT(DISTINCT session_id) "
    "FROM usage_entries WHERE timestamp >= ?1 AND timestamp < ?2";

// Needed because the sum query returns one zero row even for an empty range, so emptiness cannot
// be read from it.
constexpr std::string_view day_rows_sql = "SELECT COUNT(*) FROM usage_entries WHERE timestamp >= ?1 AND timestamp < ?2";

// The earliest timestamp is coalesced to an empty string, so an empty table yields empty text
// rather than NULL.
constexpr std::string_view all_time_sql =
    "SELECT COALESCE(SUM(cost_usd), 0.0), COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0), "
    "COUNT(DISTINCT session_id), COALESCE(MIN(timestamp), '') FROM usage_entries";

// The token sum leaves out cache_read_tokens; MIN is not coalesced and is NULL for an empty
// window, hence the optional text read.
constexpr std::string_view window_usage_sql =
    "SELECT COALESCE(SUM(input_tokens + output_tokens + cache_creation_tokens), 0), COALESCE(SUM(cost_usd), 0.0), "
    "MIN(timestamp) FROM usage_entries WHERE timestamp >= ?1 AND timestamp < ?2";

// No COALESCE here, since a group exists only where rows do; the token sum covers all four kinds,
// and groups come ordered by dollar cost, highest first.
constexpr std::string_view model_breakdown_sql =
    "SELECT model, SUM(cost_usd), SUM(input_tokens + output_tokens + cache_creation_tokens + cache_read_tokens) "
    "FROM usage_entries WHERE timestamp >= ?1 AND timestamp < ?2 GROUP BY model ORDER BY SUM(cost_usd) DESC";

// The whole period's dollar total, so project shares are taken against every project and not only
// those kept by the limit.
constexpr std::string_view period_total_sql =
    "SELECT COALESCE(SUM(cost_usd), 0.0) FROM usage_entries WHERE timestamp >= ?1 AND timestamp < ?2";

// Entries with an empty project are grouped under the label '(inconnu)'; ?3 is bound by the caller
// after prepare_range.
constexpr std::string_view project_breakdown_sql =
    "SELECT CASE WHEN project = '' THEN '(inconnu)' ELSE project END AS proj, SUM(cost_usd), "
    "SUM(input_tokens + output_tokens + cache_creation_tokens + cache_read_tokens) "
    "FROM usage_entries WHERE timestamp >= ?1 AND timestamp < ?2 GROUP BY proj ORDER BY SUM(cost_usd) DESC "
    "LIMIT ?3";

// Binds start as ?1 and end as ?2; a failure to prepare or to bind is returned as the error.
sqlite::Result<sqlite::Statement> prepare_range(sqlite::Connection& db, std::string_view sql, std::string_view start,
                                                std::string_view end) {
    auto statement = db.prepare_cached(sql);
    if (!statement) {
        return statement;
    }
    if (auto bound = statement->bind(1, start); !bound) {
        return std::unexpected(bound.error());
    }
    if (auto bound = statement->bind(2, end); !bound) {
        return std::unexpected(bound.error());
    }
    return statement;
}

/// Runs `statement` to its end, one record per row by `map`.
template <typename Record, typename Map>
sqlite::Result<std::vector<Record>> collect(sqlite::Statement& statement, Map map) {
    std::vector<Record> records;
    for (;;) {
        // A false step ends the loop with the records gathered so far; any step or map error
        // discards them.
        auto has_row = statement.step();
        if (!has_row) {
            return std::unexpected(has_row.error());
        }
        if (!*has_row) {
            return records;
        }
        auto record = map(statement);
        if (!record) {
            return std::unexpected(record.error());
        }
        records.push_back(std::move(*record));
    }
}

// For aggregate queries that must yield a row: no row becomes no_rows_error; later rows are not
// looked at.
sqlite::Result<void> step_one(sqlite::Statement& statement) {
    auto has_row = statement.step();
    if (!has_row) {
        return std::unexpected(has_row.error());
    }
    if (!*has_row) {
        return std::unexpected(sqlite::no_rows_error());
    }
    return {};
}

/// The four token sums, the dollar sum × rate and the session count, from column `first` on.
sqlite::Result<DayStats> read_day(const sqlite::Statement& row, int first, std::string date, double rate) {
    DayStats stats{.date = std::move(date)};
    // Pointers to the four token fields in column order, so one loop reads them from consecutive
    // columns.
    std::int64_t* const counts[] = {&stats.input_tokens, &stats.output_tokens, &stats.cache_creation_tokens,
                                    &stats.cache_read_tokens};
    int column = first;
    for (std::int64_t* target : counts) {
        auto value = row.column_i64(column++);
        if (!value) {
            return std::unexpected(value.error());
        }
        *target = *value;
    }
    auto cost = row.column_f64(column++);
    if (!cost) {
        return std::unexpected(cost.error());
    }
    // Only the cost is converted: 2.0 dollars at a rate of 0.9 gives 1.8 euros; token counts stay
    // as read.
    stats.cost_eur = *cost * rate;
    auto sessions = row.column_i64(column);
    if (!sessions) {
        return std::unexpected(sessions.error());
    }
    stats.sessions = *sessions;
    return stats;
}

// Adds the already-converted euro costs.
double sum_costs(const std::vector<DayStats>& days) {
    double total = 0.0;
    for (const auto& day : days) {
        total += day.cost_eur;
    }
    return total;
}

// Linear search by date key; null means the day had no entries and was left out by
// query_daily_stats.
const DayStats* find_day(const std::vector<DayStats>& days, std::string_view key) {
    const auto found = std::ranges::find(days, key, &DayStats::date);
    return found == days.end() ? nullptr : &*found;
}

// A zero or negative denominator gives 0, so a zero subscription cost yields a ratio of 0 rather
// than infinity.
double ratio_or_zero(double value, double denominator) {
    return denominator > 0.0 ? value / denominator : 0.0;
}

/// Name, dollar sum and four-kind token sum of a breakdown query's row.
struct Group {
    std::string name;
    double cost_usd = 0.0;
    std::int64_t tokens = 0;
};

sqlite::Result<Group> read_group(const sqlite::Statement& row) {
    auto name = row.column_text(0);
    if (!name) {
        return std::unexpected(name.error());
    }
    auto cost = row.column_f64(1);
    if (!cost) {
        return std::unexpected(cost.error());
    }
    auto tokens = row.column_i64(2);
    if (!tokens) {
        return std::unexpected(tokens.error());
    }
    return Group{std::move(*name), *cost, *tokens};
}

// Measures the window [now − length, now) and, when its oldest entry's timestamp parses, the whole
// minutes until that entry leaves the window: with a 5 h window, oldest entry at 10:00 and now
// 12:30, the reset is at 15:00, 150 minutes away. Errors are never returned; a failed read gives
// zero figures.
LimitStatus window_usage(std::chrono::system_clock::time_point now, std::string_view now_text,
                         std::chrono::seconds length, std::int64_t limit, double rate, sqlite::Connection& db) {
    LimitStatus status{.limit_tokens = limit};
    const std::string start = timeutil::format_utc_timestamp(now - length);
    const auto measured = [&]() -> sqlite::Result<void> {
        auto statement = prepare_range(db, window_usage_sql, start, now_text);
        if (!statement) {
            return std::unexpected(statement.error());
        }
        if (auto row = step_one(*statement); !row) {
            return row;
        }
        auto used = statement->column_i64(0);
        auto cost = statement->column_f64(1);
        auto oldest = statement->column_optional_text(2);
        if (!used || !cost || !oldest) {
            // The three read errors are folded into one, as only success or failure is used below.
            return std::unexpected(sqlite::Error{0, "unreadable window row"});
        }
        status.used_tokens = *used;
        status.cost_eur = *cost * rate;
        if (*oldest) {
            if (const auto entered = timeutil::parse_rfc3339(**oldest)) {
                status.resets_in_minutes = timeutil::whole_minutes_until(
                    *entered + length, std::chrono::time_point_cast<timeutil::Instant::duration>(now));
            }
        }
        return {};
    }();
    // A failure after some fields were set would mix figures, so all three are zeroed.
    if (!measured) {
        status.used_tokens = 0;
        status.cost_eur = 0.0;
        status.resets_in_minutes = 0;
    }
    // 25000 tokens used of a 100000 limit gives 25.0; a limit of 0 or less leaves the percentage
    // at its default.
    if (limit > 0) {
        status.percentage = static_cast<double>(status.used_tokens) / static_cast<double>(limit) * 100.0;
    }
    return status;
}

} // namespace

// label becomes the result's date; an empty range gives a zero row, not an error.
sqlite::Result<DayStats> sum_usage_between(sqlite::Connection& db, std::string_view label, std::string_view start,
                                           std::string_view end, double usd_to_eur_rate) {
    auto statement = prepare_range(db, sum_usage_sql, start, end);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    if (auto row = step_one(*statement); !row) {
        return std::unexpected(row.error());
    }
    return read_day(*statement, 0, std::string(label), usd_to_eur_rate);
}

// Walks local days from first_day up to but not including end_day; each day's bounds are its local
// midnights converted to UTC, so a daylight-saving day spans 23 or 25 hours. Days without rows are
// skipped, the rest come in ascending order, and first_day on or after end_day yields an empty
// list.
sqlite::Result<std::vector<DayStats>> query_daily_stats(sqlite::Connection& db, date::year_month_day first_day,
                                                        date::year_month_day end_day, const timeutil::TimeZone& zone,
                                                        double usd_to_eur_rate) {
    // Each local day on its own, by its bounds.
    std::vector<DayStats> days;
    for (auto day = first_day; date::sys_days{day} < date::sys_days{end_day}; day = timeutil::add_days(day, 1)) {
        const std::string start = timeutil::format_utc_timestamp(timeutil::local_midnight(day, zone));
        const std::string end =
            timeutil::format_utc_timestamp(timeutil::local_midnight(timeutil::add_days(day, 1), zone));
        auto count = prepare_range(db, day_rows_sql, start, end);
        if (!count) {
            return std::unexpected(count.error());
        }
        if (auto row = step_one(*count); !row) {
            return std::unexpected(row.error());
        }
        auto rows = count->column_i64(0);
        if (!rows) {
            return std::unexpected(rows.error());
        }
        if (*rows == 0) {
            continue;
        }
        auto sum = sum_usage_between(db, timeutil::format_day_key(day), start, end, usd_to_eur_rate);
        if (!sum) {
            return std::unexpected(sum.error());
        }
        days.push_back(std::move(*sum));
    }
    return days;
}

// Today's local day from the clock and zone in time, bounded by its midnight and the next one.
sqlite::Result<DayStats> get_stats_today(sqlite::Connection& db, const TimeContext& time) {
    const auto today = timeutil::local_today(time);
    const std::string start = timeutil::format_utc_timestamp(timeutil::local_midnight(today, *time.zone));
    const std::string end =
        timeutil::format_utc_timestamp(timeutil::local_midnight(timeutil::add_days(today, 1), *time.zone));
    return sum_usage_between(db, timeutil::format_day_key(today), start, end, usd_to_eur_rate_or_default(db));
}

// Always seven entries, oldest first, ending today: days missing from the query get a zero entry
// carrying their date key.
sqlite::Result<std::vector<DayStats>> get_stats_week(sqlite::Connection& db, const TimeContext& time) {
    const auto today = timeutil::local_today(time);
    auto rows = query_daily_stats(db, timeutil::add_days(today, -6), timeutil::add_days(today, 1), *time.zone,
                                  usd_to_eur_rate_or_default(db));
    if (!rows) {
        return std::unexpected(rows.error());
    }
    std::vector<DayStats> days;
    for (int back = 6; back >= 0; --back) {
        std::string key = timeutil::format_day_key(timeutil::add_days(today, -back));
        const DayStats* row = find_day(*rows, key);
        days.push_back(row ? *row : DayStats{.date = std::move(key)});
    }
    return days;
}

// Unlike the functions using usd_to_eur_rate_or_default, a settings load failure here is returned
// as the error. The ROI is the month's euro total over the subscription cost.
sqlite::Result<MonthStats> get_stats_month(sqlite::Connection& db, const TimeContext& time) {
    auto settings = load_settings(db);
    if (!settings) {
        return std::unexpected(settings.error());
    }
    const auto today = timeutil::local_today(time);
    const date::year_month_day first{today.year(), today.month(), date::day{1}};
    auto days = query_daily_stats(db, first, timeutil::add_days(today, 1), *time.zone, settings->usd_to_eur_rate);
    if (!days) {
        return std::unexpected(days.error());
    }
    MonthStats stats;
    stats.total_cost_eur = sum_costs(*days);
    stats.subscription_cost_eur = settings->subscription_cost_eur;
    stats.roi_ratio = ratio_or_zero(stats.total_cost_eur, settings->subscription_cost_eur);
    stats.days = std::move(*days);
    return stats;
}

// All five columns are read before any is checked; the first error in column order is returned.
sqlite::Result<AllTimeStats> get_all_time(sqlite::Connection& db) {
    const double rate = usd_to_eur_rate_or_default(db);
    auto statement = db.prepare_cached(all_time_sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    if (auto row = step_one(*statement); !row) {
        return std::unexpected(row.error());
    }
    auto cost = statement->column_f64(0);
    auto input = statement->column_i64(1);
    auto output = statement->column_i64(2);
    auto sessions = statement->column_i64(3);
    auto first = statement->column_text(4);
    for (const sqlite::Error* error :
         {cost ? nullptr : &cost.error(), input ? nullptr : &input.error(), output ? nullptr : &output.error(),
          sessions ? nullptr : &sessions.error(), first ? nullptr : &first.error()}) {
        if (error) {
            return std::unexpected(*error);
        }
    }
    // Only the cost is converted to euros; the first timestamp is empty for an empty table.
    return AllTimeStats{*cost * rate, *input, *output, *sessions, std::move(*first)};
}

// Builds two sparse day lists ending today: the last sparkline_days days (for a sparkline_days of
// 14, from 13 days back) and the month so far from its first day.
sqlite::Result<BurnStats> get_burn(sqlite::Connection& db, const TimeContext& time) {
    auto settings = load_settings(db);
    if (!settings) {
        return std::unexpected(settings.error());
    }
    const double rate = settings->usd_to_eur_rate;
    const auto today = timeutil::local_today(time);
    const int oldest_back = static_cast<int>(sparkline_days) - 1;
    const auto tomorrow = timeutil::add_days(today, 1);
    auto rows = query_daily_stats(db, timeutil::add_days(today, -oldest_back), tomorrow, *time.zone, rate);
    if (!rows) {
        return std::unexpected(rows.error());
    }
    const date::year_month_day first{today.year(), today.month(), date::day{1}};
    auto month_rows = query_daily_stats(db, first, tomorrow, *time.zone, rate);
    if (!month_rows) {
        return std::unexpected(month_rows.error());
    }
    // The figures from the days are the program's own: what is compared is the days' sums.
    return burn_from_days(*rows, *month_rows, today, settings->subscription_cost_eur);
}

// A failed settings load falls back to default Settings; both windows share the same now and its
// text, so they end at one instant.
LimitsAnswer compute_limits(sqlite::Connection& db, const TimeContext& time) {
    const Settings settings = load_settings(db).value_or(Settings{});
    const auto now = time.now();
    const std::string now_text = timeutil::format_utc_timestamp(now);
    return LimitsAnswer{
        window_usage(now, now_text, session_window_length, settings.session_limit_tokens, settings.usd_to_eur_rate, db),
        window_usage(now, now_text, week_window_length, settings.weekly_limit_tokens, settings.usd_to_eur_rate, db),
    };
}

// Shares are of the dollar total over all groups: 3 and 1 dollars give 75 and 25 percent; a zero
// total gives 0 for every row.
sqlite::Result<std::vector<ModelBreakdownRow>> get_model_breakdown(sqlite::Connection& db, const TimeContext& time,
                                                                   std::string_view period) {
    const PeriodBounds bounds = period_bounds(period, time);
    const double rate = usd_to_eur_rate_or_default(db);
    auto statement = prepare_range(db, model_breakdown_sql, bounds.start, bounds.end);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    auto groups = collect<Group>(*statement, read_group);
    if (!groups) {
        return std::unexpected(groups.error());
    }
    double total = 0.0;
    for (const auto& group : *groups) {
        total += group.cost_usd;
    }
    std::vector<ModelBreakdownRow> rows;
    for (auto& group : *groups) {
        rows.push_back(ModelBreakdownRow{std::move(group.name), group.cost_usd * rate, group.tokens,
                                         total > 0.0 ? group.cost_usd / total * 100.0 : 0.0});
    }
    return rows;
}

// The total comes from its own query over the whole period, so with a total of 10 dollars and
// listed projects of 6 and 3, their shares are 60 and 30 and the unlisted rest makes up the
// remaining 10.
sqlite::Result<std::vector<ProjectBreakdownRow>> get_project_breakdown(sqlite::Connection& db, const TimeContext& time,
                                                                       std::string_view period) {
    const PeriodBounds bounds = period_bounds(period, time);
    const double rate = usd_to_eur_rate_or_default(db);
    auto total_statement = prepare_range(db, period_total_sql, bounds.start, bounds.end);
    if (!total_statement) {
        return std::unexpected(total_statement.error());
    }
    if (auto row = step_one(*total_statement); !row) {
        return std::unexpected(row.error());
    }
    auto total = total_statement->column_f64(0);
    if (!total) {
        return std::unexpected(total.error());
    }
    auto statement = prepare_range(db, project_breakdown_sql, bounds.start, bounds.end);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    if (auto bound = statement->bind(3, std::int64_t{project_breakdown_limit}); !bound) {
        return std::unexpected(bound.error());
    }
    auto groups = collect<Group>(*statement, read_group);
    if (!groups) {
        return std::unexpected(groups.error());
    }
    std::vector<ProjectBreakdownRow> rows;
    for (auto& group : *groups) {
        rows.push_back(ProjectBreakdownRow{std::move(group.name), rate * group.cost_usd, group.tokens,
                                           *total > 0.0 ? group.cost_usd / *total * 100.0 : 0.0});
    }
    return rows;
}

} // namespace velmora::reference
