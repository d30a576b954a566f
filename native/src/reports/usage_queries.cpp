#include "reports/usage_queries.h"

#include "reports/report_sums.h"
#include "store/store.h"
#include "store/usage_scan.h"

namespace velmora {
namespace {

constexpr double default_usd_to_eur_rate = 0.93;

/// The totals of one group of rows while a pass adds them up.
struct DayTotals {
    DayStats stats;
    CostSum cost_usd;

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

    DayStats finish(double usd_to_eur_rate) {
        stats.cost_eur = cost_usd.value() * usd_to_eur_rate;
        return std::move(stats);
    }
};

/// The UTC day of a stored timestamp: its first ten characters, counted as the database's substr() counts them
/// (a byte from 0xC0 up takes the continuation bytes after it along).
std::string_view day_key_of(std::string_view timestamp) {
    std::size_t end = 0;
    for (int characters = 0; characters < 10 && end < timestamp.size(); ++characters) {
        if (static_cast<unsigned char>(timestamp[end++]) >= 0xC0) {
            while (end < timestamp.size() && (static_cast<unsigned char>(timestamp[end]) & 0xC0) == 0x80) {
                ++end;
            }
        }
    }
    return timestamp.substr(0, end);
}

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
    auto scanned = for_each_row(*scan, [&](const UsageRow& row) { totals.add(row, sessions); });
    if (!scanned) {
        return std::unexpected(std::move(scanned.error()));
    }
    return totals.finish(usd_to_eur_rate);
}

sqlite::Result<std::vector<DayStats>> query_daily_stats(const UsageSource& db, std::string_view start,
                                                        std::string_view end, double usd_to_eur_rate) {
    auto scan = db.rows_between(start, end);
    if (!scan) {
        return std::unexpected(std::move(scan.error()));
    }
    std::vector<DayStats> days;
    std::optional<DayTotals> day;
    DistinctSessions sessions;
    auto scanned = for_each_row(*scan, [&](const UsageRow& row) -> sqlite::Result<void> {
        // In timestamp order, so each day's rows come together.
        const std::string_view key = day_key_of(row.timestamp);
        if (!day || key != day->stats.date) {
            if (auto invalid = invalid_utf8(key, "timestamp")) {
                return std::unexpected(std::move(*invalid));
            }
            if (day) {
                days.push_back(day->finish(usd_to_eur_rate));
            }
            day.emplace().stats.date = std::string(key);
            sessions.next_group();
        }
        day->add(row, sessions);
        return {};
    });
    if (!scanned) {
        return std::unexpected(std::move(scanned.error()));
    }
    if (day) {
        days.push_back(day->finish(usd_to_eur_rate));
    }
    return days;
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
