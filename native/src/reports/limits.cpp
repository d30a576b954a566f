/*
 * Measures two rolling windows of stored usage against their token limits. query_window scans the
 * rows stamped in [start, end), wrapping the token sum, compensating the dollar sum and keeping
 * the first row's timestamp; window_usage turns that into euros, a fill percentage and the minutes
 * until the oldest row leaves the window. compute_limits reads the settings and the clock once, so
 * both windows end at the same instant and use the same rate. The writers emit {"session": …,
 * "week": …}.
 */
#include "reports/limits.h"

#include "reports/report_sums.h"
#include "store/store.h"
#include "store/usage_scan.h"
#include "timeutil/rfc3339.h"

#include <optional>
#include <string>

namespace velmora {
namespace {

// Raw totals of one window, still in dollars; oldest_timestamp stays empty when the window has no
// rows.
struct WindowRow {
    std::int64_t used_tokens = 0;
    double cost_usd = 0.0;
    std::optional<std::string> oldest_timestamp;
};

// Fails when the scan cannot start, a row cannot be read or the oldest timestamp is not valid
// UTF-8.
sqlite::Result<WindowRow> query_window(const UsageSource& db, std::string_view start, std::string_view end) {
    auto scan = db.rows_between(start, end);
    if (!scan) {
        return std::unexpected(std::move(scan.error()));
    }
    WindowRow window;
    CostSum cost_usd;
    auto scanned = for_each_row(*scan, [&](const UsageRow& r) -> sqlite::Result<void> {
        // Only the first row is checked and copied; every later row skips this branch.
        if (!window.oldest_timestamp) {
            // The scan runs in timestamp order: the first row is the oldest.
            if (auto invalid = invalid_utf8(r.timestamp, "timestamp")) {
                return std::unexpected(std::move(*invalid));
            }
            window.oldest_timestamp = std::string(r.timestamp);
        }
        // Cache reads are left out of the token count, but the dollar sum below takes every row's
        // cost.
        window.used_tokens = wrapping_add(
            window.used_tokens, wrapping_add(wrapping_add(r.input_tokens, r.output_tokens), r.cache_creation_tokens));
        cost_usd.add(r.cost_usd);
        return {};
    });
    if (!scanned) {
        return std::unexpected(std::move(scanned.error()));
    }
    window.cost_usd = cost_usd.value();
    return window;
}

// 0 when the window is empty or the timestamp does not parse. Example: oldest row at 10:00, 5-hour
// window, now 13:30 gives a reset at 15:00, so 90 minutes.
std::int64_t minutes_until_reset(const std::optional<std::string>& oldest, std::chrono::seconds length,
                                 std::chrono::system_clock::time_point now) {
    if (!oldest) {
        return 0;
    }
    const auto entered = timeutil::parse_rfc3339(*oldest);
    if (!entered) {
        return 0;
    }
    // now is cast to the parsed instant's duration so both sides of the difference share one
    // precision.
    return timeutil::whole_minutes_until(*entered + length,
                                         std::chrono::time_point_cast<timeutil::Instant::duration>(now));
}

} // namespace

LimitStatus window_usage(std::chrono::system_clock::time_point now, std::string_view now_text,
                         std::chrono::seconds length, std::int64_t limit_tokens, double usd_to_eur_rate,
                         const UsageSource& db) {
    LimitStatus status;
    status.limit_tokens = limit_tokens;
    // Only the start is formatted here; the end is the caller's now_text, shared by both windows.
    const std::string start = timeutil::format_utc_timestamp(now - length);
    // A failing query leaves the window at zero: the gauges show nothing rather than an error.
    if (const auto row = query_window(db, start, now_text)) {
        status.used_tokens = row->used_tokens;
        status.cost_eur = row->cost_usd * usd_to_eur_rate;
        status.resets_in_minutes = minutes_until_reset(row->oldest_timestamp, length, now);
    }
    // Not clamped: 150000 used of a 100000 limit gives 150.0. A limit of 0 or below leaves 0.0
    // instead of dividing.
    if (limit_tokens > 0) {
        status.percentage = static_cast<double>(status.used_tokens) / static_cast<double>(limit_tokens) * 100.0;
    }
    return status;
}

LimitsAnswer compute_limits(const UsageSource& db, const TimeContext& time) {
    // An unreadable settings row falls back to default-constructed Settings rather than failing.
    const Settings settings = load_settings(db.connection()).value_or(Settings{});
    const auto now = time.now();
    const std::string now_text = timeutil::format_utc_timestamp(now);
    return LimitsAnswer{
        window_usage(now, now_text, session_window_length, settings.session_limit_tokens, settings.usd_to_eur_rate, db),
        window_usage(now, now_text, week_window_length, settings.weekly_limit_tokens, settings.usd_to_eur_rate, db),
    };
}

// Writes the key first, so the caller must already have an object open.
void serialize_limit_status(json::Writer& out, std::string_view key, const LimitStatus& status) {
    out.key(key);
    out.begin_object();
    out.member("used_tokens", status.used_tokens);
    out.member("cost_eur", status.cost_eur);
    out.member("limit_tokens", status.limit_tokens);
    out.member("percentage", status.percentage);
    out.member("resets_in_minutes", status.resets_in_minutes);
    out.end_object();
}

void write_json(json::Writer& out, const LimitsAnswer& limits) {
    out.begin_object();
    serialize_limit_status(out, "session", limits.session);
    serialize_limit_status(out, "week", limits.week);
    out.end_object();
}

} // namespace velmora
