#pragma once

#include "app/notification_cooldowns.h"
#include "app/tooltip_refresh.h"
#include "shell/app_handle.h"
#include "store/store.h"
#include "timeutil/clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace velmora {

/// The time between the end of one monitor cycle and the start of the next.
inline constexpr std::chrono::seconds monitor_period{30};

/// What the monitor asks of the system, so that its cycles run in tests without waiting or touching the user's logs.
struct MonitorEnvironment {
    /// Imports every log file; the number of rows it changed. Called with the `DbState` lock held, which it may give
    /// to the threads that wait for it between two files (`DbState::Guard::let_others_through`).
    std::function<std::int64_t(DbState::Guard& guard)> import_new_entries;
    TimeContext time;
    std::function<void(std::chrono::seconds)> sleep;
    MonotonicClock clock;
    NotificationCooldowns* cooldowns = nullptr;
    TooltipRefresh refresh_tooltip;
    /// Looks for local projects folders that came into being since the last look (a few folder tests, no child
    /// process), so that the import that follows reads them. Called at the start of every cycle, without the lock.
    std::function<void()> refresh_projects_roots = [] {};
    /// Writes one line (its line feed included) to standard error; may be unset.
    std::function<void(std::string_view line)> write_error_line;
};

/// The first cycle: looks for new projects folders, imports under the lock (the count dropped; skipped when the lock is
/// poisoned), then sends "usage-updated" with 0 to `main` and refreshes the tooltip. No settings, no limits, no
/// notification.
void monitor_first_cycle(const shell::AppHandle& app, const SharedDbState& db, const MonitorEnvironment& env);

/// One later cycle: looks for new projects folders; under one lock hold, imports, reads the settings (the defaults when
/// they cannot be read) and measures the limit windows; then, without the lock, tells `main` and refreshes the tooltip
/// when rows were stored, and when notifications are on, notifies each window ("session" first) whose percentage
/// reaches the threshold. Does nothing when the lock is poisoned.
void monitor_cycle(const shell::AppHandle& app, const SharedDbState& db, const MonitorEnvironment& env);

/// The first cycle, then forever a sleep of `monitor_period` and a cycle. A cycle that fails by an exception is
/// dropped (a failure under the lock poisons it); an exception of `env.sleep` ends the loop.
[[noreturn]] void run_monitor_with(const shell::AppHandle& app, const SharedDbState& db, const MonitorEnvironment& env);

} // namespace velmora
