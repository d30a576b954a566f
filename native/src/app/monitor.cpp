#include "app/monitor.h"

#include "app/limit_notification.h"
#include "app/storage_failure.h"
#include "app/usage_updated.h"
#include "importer/log_import.h"
#include "reports/limits.h"

#include <exception>
#include <optional>
#include <string>
#include <thread>

namespace velmora {
namespace {

/// What a cycle keeps of its locked part.
struct CycleReadings {
    std::uint64_t new_rows = 0;
    bool storage_changed = false; ///< the store began or ceased to refuse entries
    bool notify_enabled = true;
    double notify_threshold_pct = 80.0;
    double session_percentage = 0.0;
    double week_percentage = 0.0;
};

/// Steps of a cycle that run under the lock; none when it is poisoned.
std::optional<CycleReadings> read_under_lock(DbState& db, const MonitorEnvironment& env) {
    auto guard = db.lock();
    if (!guard) {
        return std::nullopt;
    }
    CycleReadings readings;
    (void)reopen_replaced_store(*guard, env.write_error_line);
    const std::int64_t stored = env.import_new_entries(*guard);
    readings.new_rows = stored > 0 ? static_cast<std::uint64_t>(stored) : 0;
    readings.storage_changed = follow_storage_failure(*guard, env.write_error_line);
    const Settings settings = load_settings(guard->connection()).value_or(Settings{});
    const LimitsAnswer limits = compute_limits(guard->connection(), env.time);
    readings.notify_enabled = settings.notify_enabled;
    readings.notify_threshold_pct = settings.notify_threshold_pct;
    readings.session_percentage = limits.session.percentage;
    readings.week_percentage = limits.week.percentage;
    return readings;
}

void notify_if_reached(const shell::AppHandle& app, const MonitorEnvironment& env, const CycleReadings& r) {
    // `>=` is false when either side is not a number, so a NaN never notifies.
    if (r.session_percentage >= r.notify_threshold_pct) {
        send_limit_notification(app, *env.cooldowns, env.clock, session_notification_key, session_notification_title,
                                session_notification_body(r.session_percentage));
    }
    if (r.week_percentage >= r.notify_threshold_pct) {
        send_limit_notification(app, *env.cooldowns, env.clock, week_notification_key, week_notification_title,
                                week_notification_body(r.week_percentage));
    }
}

/// Runs one cycle; an exception it throws loses that cycle only, instead of ending the process.
template <typename Cycle> void guarded(Cycle&& cycle) {
    try {
        cycle();
    } catch (const std::exception&) {
        // Under the lock, the guard has already poisoned it, so later cycles do nothing.
    }
}

} // namespace

void monitor_first_cycle(const shell::AppHandle& app, const SharedDbState& db, const MonitorEnvironment& env) {
    env.refresh_projects_roots();
    if (auto guard = db->lock()) {
        (void)reopen_replaced_store(*guard, env.write_error_line);
        [[maybe_unused]] const auto ignored = env.import_new_entries(*guard);
        (void)follow_storage_failure(*guard, env.write_error_line);
    }
    // The page reloads whatever the payload: the first cycle always sends 0.
    [[maybe_unused]] const auto sent = emit_usage_updated(app);
    env.refresh_tooltip(app, db);
}

void monitor_cycle(const shell::AppHandle& app, const SharedDbState& db, const MonitorEnvironment& env) {
    env.refresh_projects_roots();
    const auto readings = read_under_lock(*db, env);
    if (!readings) {
        return;
    }
    if (readings->new_rows > 0) {
        [[maybe_unused]] const auto sent = emit_usage_updated_count(app, readings->new_rows, UsageAddress::main_window);
    }
    if (readings->new_rows > 0 || readings->storage_changed) {
        env.refresh_tooltip(app, db);
    }
    if (readings->notify_enabled) {
        notify_if_reached(app, env, *readings);
    }
}

void run_monitor_with(const shell::AppHandle& app, const SharedDbState& db, const MonitorEnvironment& env) {
    guarded([&] { monitor_first_cycle(app, db, env); });
    for (;;) {
        env.sleep(monitor_period);
        guarded([&] { monitor_cycle(app, db, env); });
    }
}

} // namespace velmora
