#pragma once

#include "shell/app_handle.h"
#include "store/store.h"
#include "timeutil/clock.h"

#include <string>
#include <string_view>

namespace velmora {

/// The id under which the tray icon is registered with the framework.
inline constexpr std::string_view tray_icon_id = "velmora-tray";

/// The tooltip for today's cost in euros: "Velmora — 1.50€ aujourd'hui" (two decimals, fixed notation).
[[nodiscard]] std::string tray_tooltip_text(double cost_eur);

/// The UTC timestamp text of the first instant of `day` in `zone` (`timeutil::local_midnight`).
[[nodiscard]] std::string day_start_utc_timestamp(date::year_month_day day, const timeutil::TimeZone& zone);

/// Sets the tray icon's tooltip to today's cost (local day from `time`), in euros at the settings' rate; the cost
/// is 0 when the lock is poisoned, the settings cannot be read or the query fails; while the store refuses entries,
/// a second line says so. Does nothing without a tray
/// icon; a failure to set the tooltip is dropped. Takes the `DbState` lock by itself, so the caller must not hold
/// it; the icon is looked up before and the tooltip set after the lock. Any thread.
void refresh_tray_tooltip(const shell::AppHandle& app, DbState& db, const TimeContext& time);

/// `refresh_tray_tooltip` with the system clock and the local zone.
void refresh_tray_tooltip(const shell::AppHandle& app, DbState& db);
inline void refresh_tray_tooltip(const shell::AppHandle& app, const SharedDbState& db) {
    refresh_tray_tooltip(app, *db);
}

} // namespace velmora
