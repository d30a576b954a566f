#pragma once

#include "framework/app_handle.h"
#include "lib/tooltip_refresh.h"
#include "notify/notification_cooldowns.h"
#include "store/store.h"
#include "timeutil/clock.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace velmora {

/// The time between the end of one monitor cycle and the start of the next.
inline constexpr std::chrono::seconds monitor_period{30};

/// What the monitor asks of the system, so that its cycles run in tests without waiting or touching the user's logs.
struct MonitorEnvironment {
    /// Imports every log file; the number of rows it changed. The caller holds the `DbState` lock.
    std::function<std::int64_t(sqlite::Connection& db, StoredLogFiles& stored)> import_new_entries;
    TimeContext time;
    std::function<void(std::chrono::seconds)> sleep;
    MonotonicClock clock;
    NotificationCooldowns* cooldowns = nullptr;
    TooltipRefresh refresh_tooltip;
};

/// The running system: every projects folder, the system clock and zone, a plain sleep, the steady clock, the
/// process's cool-downs, the tray's tooltip.
[[nodiscard]] MonitorEnvironment system_monitor_environment();

/// The first cycle: imports under the lock (the count dropped; skipped when the lock is poisoned), then sends
/// "usage-updated" with 0 to `main` and refreshes the tooltip. No settings, no limits, no notification.
void monitor_first_cycle(const framework::AppHandle& app, const SharedDbState& db, const MonitorEnvironment& env);

/// One later cycle: under one lock hold, imports, reads the settings (the defaults when they cannot be read) and
/// measures the limit windows; then, without the lock, tells `main` and refreshes the tooltip when rows were stored,
/// and when notifications are on, notifies each window ("session" first) whose percentage reaches the threshold.
/// Does nothing when the lock is poisoned.
void monitor_cycle(const framework::AppHandle& app, const SharedDbState& db, const MonitorEnvironment& env);

/// The first cycle, then forever a sleep of `monitor_period` and a cycle. A cycle that fails by an exception is
/// dropped (a failure under the lock poisons it); an exception of `env.sleep` ends the loop.
[[noreturn]] void run_monitor_with(const framework::AppHandle& app, const SharedDbState& db,
                                   const MonitorEnvironment& env);

/// The monitor thread's body: imports every log file at once and then every 30 s, refreshes the tray tooltip and
/// tells the page when rows were stored, and notifies when a limit window passes the threshold. Never returns.
void run_monitor(framework::AppHandle app, SharedDbState db);

} // namespace velmora
