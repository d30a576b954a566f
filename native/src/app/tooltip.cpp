/*
 * Builds the tray tooltip from today's cost. refresh_tray_tooltip first looks up the icon, then
 * today_cost_eur takes the store lock, copies the storage failure text, reads the settings' rate
 * and sums usage over the local day. The guard is released when today_cost_eur returns, so the
 * tooltip is set with no lock held.
 */
#include "app/tooltip.h"

#include "reports/usage_queries.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>

namespace velmora {
namespace {

/// Today's cost in euros, 0 whenever it cannot be computed, and what the program says of a store that refuses
/// entries. The caller holds no lock.
double today_cost_eur(DbState& db, const TimeContext& time, std::optional<std::string>& storage_failure) {
    auto guard = db.lock();
    if (!guard) {
        return 0.0;
    }
    // Copied under the same lock hold as the cost query, so the cost line and the failure line
    // come from one view of the store.
    storage_failure = guard->storage_failure();
    const auto settings = load_settings(guard->connection());
    if (!settings) {
        return 0.0;
    }
    const date::year_month_day today = timeutil::local_today(time);
    // The day runs from this day's local midnight to the next day's, each turned into UTC, so a
    // 23- or 25-hour day across a clock change keeps its true length.
    const std::string start = day_start_utc_timestamp(today, *time.zone);
    const std::string end = day_start_utc_timestamp(timeutil::add_days(today, 1), *time.zone);
    const auto stats = sum_usage_between(guard->connection(), "today", start, end, settings->usd_to_eur_rate);
    return stats ? stats->cost_eur : 0.0;
}

} // namespace

std::string tray_tooltip_text(double cost_eur) {
    std::array<char, 400> digits{}; // room for the largest double in fixed notation
    // Fixed notation with two decimals, e.g. 1.5 gives "1.50"; if to_chars fails, the text falls
    // back to "0.00".
    const auto [end, error] =
        std::to_chars(digits.data(), digits.data() + digits.size(), cost_eur, std::chars_format::fixed, 2);
    const std::string_view cost =
        error == std::errc{} ? std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())) : "0.00";
    std::string text = "Velmora \u2014 ";
    text += cost;
    text += "\u20ac aujourd'hui";
    return text;
}

std::string day_start_utc_timestamp(date::year_month_day day, const timeutil::TimeZone& zone) {
    return timeutil::format_utc_timestamp(timeutil::local_midnight(day, zone));
}

void refresh_tray_tooltip(const shell::AppHandle& app, DbState& db, const TimeContext& time) {
    const auto icon = app.tray_icon(tray_icon_id);
    if (!icon) {
        return;
    }
    std::optional<std::string> storage_failure;
    const double cost = today_cost_eur(db, time, storage_failure);
    std::string text = tray_tooltip_text(cost);
    if (storage_failure) {
        text += "\n" + *storage_failure;
    }
    (void)icon->set_tooltip(text);
}

void refresh_tray_tooltip(const shell::AppHandle& app, DbState& db) {
    refresh_tray_tooltip(app, db, TimeContext::system());
}

} // namespace velmora
