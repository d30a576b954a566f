/*
 * Sums usage entries over a timestamp range, either as one total under a label the caller chooses
 * or as one row per day, and writes the results as JSON. Dollar sums become euros at the rate from
 * the settings. Both queries go through read_totals, which reads the same six columns from a given
 * first index, so both paths fill DayStats the same way.
 */
#include "commands/usage_queries.h"

#include "commands/query_support.h"
#include "store/store.h"

namespace velmora {
namespace {

// Used when the settings cannot be loaded.
constexpr double default_usd_to_eur_rate = 0.93;

// COALESCE turns the sums over an empty range into zeros, and this aggregate always returns one
// row, so the single-row step and the integer reads succeed.
constexpr std::string_view sum_usage_sql =
    "SELECT COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0), "
    "COALESCE(SUM(cache_creation_tokens), 0), COALESCE(SUM(cache_read_tokens), 0), "
    "COALESCE(SUM(cost_usd), 0.0), COUNT(DISTINCT session_id) "
    "FROM usage_entries WHERE timestamp >= ?1 AND timestamp < ?2";

// Days are the first ten characters of the stored timestamp text; the sums need no COALESCE
// because a group exists only when it has entries, and a day without entries gets no row.
constexpr std::string_view daily_stats_sql =
    "SELECT substr(timestamp, 1, 10) AS day, SUM(input_tokens), SUM(output_tokens), SUM(cache_creation_tokens), "
    "SUM(cache_read_tokens), SUM(cost_usd), COUNT(DISTINCT session_id) "
    "FROM usage_entries WHERE timestamp >= ?1 AND timestamp < ?2 GROUP BY day ORDER BY day ASC";

/// The four token sums, the dollar sum and the session count, from `first` on.
sqlite::Result<void> read_totals(const sqlite::Statement& row, int first, double rate, DayStats& stats) {
    // Pointers in column order, so the loop fills the four token fields from consecutive columns.
    std::int64_t* const tokens[] = {&stats.input_tokens, &stats.output_tokens, &stats.cache_creation_tokens,
                                    &stats.cache_read_tokens};
    // first is 0 for the single total and 1 for a daily row, whose column 0 holds the day.
    int column = first;
    for (std::int64_t* target : tokens) {
        auto value = row.column_i64(column++);
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        *target = *value;
    }
    auto cost = row.column_f64(column++);
    if (!cost) {
        return std::unexpected(std::move(cost.error()));
    }
    // Only the cost is converted; e.g. 2.0 dollars at rate 0.93 gives 1.86 euros.
    stats.cost_eur = *cost * rate;
    auto sessions = row.column_i64(column);
    if (!sessions) {
        return std::unexpected(std::move(sessions.error()));
    }
    stats.sessions = *sessions;
    return {};
}

} // namespace

double usd_to_eur_rate_or_default(sqlite::Connection& db) {
    const auto settings = load_settings(db);
    // Any failure to load the settings falls back to the default instead of failing the caller.
    return settings ? settings->usd_to_eur_rate : default_usd_to_eur_rate;
}

sqlite::Result<DayStats> sum_usage_between(sqlite::Connection& db, std::string_view label, std::string_view start,
                                           std::string_view end, double usd_to_eur_rate) {
    auto statement = prepare_range_query(db, sum_usage_sql, start, end);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    if (auto row = step_single_row(*statement); !row) {
        return std::unexpected(std::move(row.error()));
    }
    DayStats stats;
    // The label is the caller's own, not a date read from the data.
    stats.date = std::string(label);
    if (auto read = read_totals(*statement, 0, usd_to_eur_rate, stats); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return stats;
}

sqlite::Result<DayStats> map_day_stats_row(const sqlite::Statement& row, double usd_to_eur_rate) {
    DayStats stats;
    auto day = row.column_text(0);
    if (!day) {
        return std::unexpected(std::move(day.error()));
    }
    stats.date = std::move(*day);
    if (auto read = read_totals(row, 1, usd_to_eur_rate, stats); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return stats;
}

sqlite::Result<std::vector<DayStats>> query_daily_stats(sqlite::Connection& db, std::string_view start,
                                                        std::string_view end, double usd_to_eur_rate) {
    auto statement = prepare_range_query(db, daily_stats_sql, start, end);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    std::vector<DayStats> days;
    // Rows come in ascending day order; an error on any row discards the days already read.
    for (;;) {
        auto has_row = statement->step();
        if (!has_row) {
            return std::unexpected(std::move(has_row.error()));
        }
        if (!*has_row) {
            return days;
        }
        auto day = map_day_stats_row(*statement, usd_to_eur_rate);
        if (!day) {
            return std::unexpected(std::move(day.error()));
        }
        days.push_back(std::move(*day));
    }
}

void serialize_day_stats(json::Writer& out, const DayStats& stats) {
    out.begin_object();
    out.member("date", stats.date);
    out.member("input_tokens", stats.input_tokens);
    out.member("output_tokens", stats.output_tokens);
    out.member("cache_creation_tokens", stats.cache_creation_tokens);
    out.member("cache_read_tokens", stats.cache_read_tokens);
    out.member("cost_eur", stats.cost_eur);
    out.member("sessions", stats.sessions);
    out.end_object();
}

void write_json(json::Writer& out, const DayStats& stats) {
    serialize_day_stats(out, stats);
}

void write_json(json::Writer& out, const std::vector<DayStats>& days) {
    out.begin_array();
    for (const auto& day : days) {
        serialize_day_stats(out, day);
    }
    out.end_array();
}

} // namespace velmora
