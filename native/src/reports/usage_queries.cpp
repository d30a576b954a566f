/*
 * Adds up usage rows into DayStats records, for one range or split into local days. DayTotals sums
 * the four token kinds with wrapping and the dollars with compensation, counts distinct sessions
 * through a DistinctSessions object shared with the caller, and converts to euros at finish.
 * query_daily_stats scans the whole range once and splits the rows at precomputed local-midnight
 * texts, starting a new session group for each day.
 */
#include "reports/usage_queries.h"

#include "reports/report_sums.h"
#include "store/store.h"
#include "store/usage_scan.h"

namespace velmora {
namespace {

// Used whenever the settings row cannot be loaded.
constexpr double default_usd_to_eur_rate = 0.93;

/// The totals of one group of rows while a pass adds them up.
struct DayTotals {
    DayStats stats;
    CostSum cost_usd;

    // The caller owns sessions and starts a new group for each day, so a session spanning two days
    // counts in both.
    void add(const UsageRow& row, DistinctSessions& sessions) {
        stats.input_tokens = wrapping_add(stats.input_tokens, row.input_tokens);
        stats.output_tokens = wrapping_add(stats.output_tokens, row.output_tokens);
        stats.cache_creation_tokens = wrapping_add(stats.cache_creation_tokens, row.cache_creation_tokens);
        stats.cache_read_tokens = wrapping_add(stats.cache_read_tokens, row.cache_read_tokens);
        cost_usd.add(row.cost_usd);
        if (sessions.add(row.session_id)) {
            ++stats.sessions;
        }
    }

    // Moves the stats out, so it is called once per group.
    DayStats finish(double usd_to_eur_rate) {
        stats.cost_eur = cost_usd.value() * usd_to_eur_rate;
        return std::move(stats);
    }
};

} // namespace

double usd_to_eur_rate_or_default(sqlite::Connection& db) {
    const auto settings = load_settings(db);
    return settings ? settings->usd_to_eur_rate : default_usd_to_eur_rate;
}

sqlite::Result<DayStats> sum_usage_between(const UsageSource& db, std::string_view label, std::string_view start,
                                           std::string_view end, double usd_to_eur_rate) {
    auto scan = db.rows_between(start, end);
    if (!scan) {
        return std::unexpected(std::move(scan.error()));
    }
    DayTotals totals;
    totals.stats.date = std::string(label);
    DistinctSessions sessions;
    // A single session group: each id counts once over the whole range.
    auto scanned = for_each_row(*scan, [&](const UsageRow& row) { totals.add(row, sessions); });
    if (!scanned) {
        return std::unexpected(std::move(scanned.error()));
    }
    return totals.finish(usd_to_eur_rate);
}

sqlite::Result<std::vector<DayStats>> query_daily_stats(const UsageSource& db, date::year_month_day first_day,
                                                        date::year_month_day end_day, const timeutil::TimeZone& zone,
                                                        double usd_to_eur_rate) {
    // Where each local day begins, as text: the rows come in timestamp order, so a row's day is found by moving
    // past the beginnings it has reached, with no per-row date arithmetic.
    std::vector<std::string> day_starts;
    // end_day is included, so first = the 1st and end = the 11th give 11 starts bounding 10 days.
    for (auto day = first_day; date::sys_days{day} <= date::sys_days{end_day}; day = timeutil::add_days(day, 1)) {
        day_starts.push_back(timeutil::format_utc_timestamp(timeutil::local_midnight(day, zone)));
    }
    std::vector<DayStats> days;
    // With fewer than two starts (end_day not after first_day) there is no whole day, so the list
    // is empty.
    if (day_starts.size() < 2) {
        return days;
    }
    auto scan = db.rows_between(day_starts.front(), day_starts.back());
    if (!scan) {
        return std::unexpected(std::move(scan.error()));
    }
    std::optional<DayTotals> day;
    std::size_t day_index = 0;
    DistinctSessions sessions;
    auto scanned = for_each_row(*scan, [&](const UsageRow& row) {
        const std::size_t before = day_index;
        // Stops at index size − 2, the last real day. A row stamped after day 3's start moves the
        // index from 0 straight to 3, and days 1 and 2 get no record.
        while (day_index + 2 < day_starts.size() && row.timestamp >= day_starts[day_index + 1]) {
            ++day_index;
        }
        // A new record begins at the first row and whenever the day changes; the previous one is
        // finished first.
        if (!day || day_index != before) {
            if (day) {
                days.push_back(day->finish(usd_to_eur_rate));
            }
            // The label comes from the day's index, not from the row's timestamp.
            day.emplace().stats.date =
                timeutil::format_day_key(timeutil::add_days(first_day, static_cast<int>(day_index)));
            sessions.next_group();
        }
        day->add(row, sessions);
    });
    if (!scanned) {
        return std::unexpected(std::move(scanned.error()));
    }
    // The last open day has no following row to close it, so it is finished here.
    if (day) {
        days.push_back(day->finish(usd_to_eur_rate));
    }
    return days;
}

// Keys are written in the field order of DayStats.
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
