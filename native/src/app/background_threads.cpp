/*
 * Wires the monitor and watcher loops to the running system. Each environment struct bundles the
 * importer, clocks, file watcher, tooltip refresh and standard-error output as callables.
 * run_monitor and run_watcher name their thread, then hand that environment to run_monitor_with or
 * run_watcher_with.
 */
#include "app/background_threads.h"

#include "app/notification_cooldowns.h"
#include "app/tooltip.h"
#include "importer/log_import.h"
#include "platform/file_watcher.h"
#include "platform/thread.h"
#include "sources/discovery.h"

#include <cstdio>
#include <thread>

namespace velmora {

MonitorEnvironment system_monitor_environment() {
    return MonitorEnvironment{
        .import_new_entries = [](DbState::Guard& guard) { return importer::import_new_entries(guard).changed_rows; },
        .time = TimeContext::system(),
        .sleep = [](std::chrono::seconds duration) { std::this_thread::sleep_for(duration); },
        .clock = [] { return std::chrono::steady_clock::now(); },
        .cooldowns = &notification_cooldowns(),
        .refresh_tooltip = [](const shell::AppHandle& app, const SharedDbState& db) { refresh_tray_tooltip(app, db); },
        .refresh_projects_roots = [] { (void)sources::refresh_local_projects_roots(); },
        .write_error_line = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); },
    };
}

WatcherEnvironment system_watcher_environment() {
    return WatcherEnvironment{
        .projects_roots = [] { return sources::projects_roots(); },
        .create_watcher =
            [](platform::ReportSender reports) { return platform::create_file_watcher(std::move(reports)); },
        .ingest_log_file =
            [](sqlite::Connection& db, StoredLogFiles& stored, const std::filesystem::path& file) {
                return importer::ingest_log_file(db, stored, file).changed_rows;
            },
        .refresh_tooltip = [](const shell::AppHandle& app, const SharedDbState& db) { refresh_tray_tooltip(app, db); },
        .write_error_line = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); },
    };
}

void run_monitor(shell::AppHandle app, SharedDbState db) {
    // The name is set first because the monitor loop, per its contract, never returns.
    platform::set_current_thread_name("velmora-monitor");
    run_monitor_with(app, db, system_monitor_environment());
}

void run_watcher(shell::AppHandle app, SharedDbState db) {
    platform::set_current_thread_name("velmora-watcher");
    run_watcher_with(app, db, system_watcher_environment());
}

} // namespace velmora
