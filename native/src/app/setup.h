#pragma once

#include "account/plan_detection.h"
#include "shell/app_handle.h"
#include "store/store.h"
#include "timeutil/clock.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace velmora {

/// Starts `body` on a new thread that is never joined. Throws `std::system_error`, as `std::thread` does, when no
/// thread can be started.
using ThreadStarter = std::function<void(std::function<void()> body)>;

/// The body of a background thread, given a copy of the application handle and a share of `DbState`.
using BackgroundThreadBody = std::function<void(shell::AppHandle app, SharedDbState db)>;

/// What the start-up step reads and starts outside the store, so that tests can choose it. Every member is set but
/// `run_tray_rescan`.
struct SetupEnvironment {
    /// The plan of the signed-in account; called only while no plan is stored, under the `DbState` lock.
    std::function<account::DetectedPlan()> detect_plan;
    /// The projects folder list: the "scan roots" line.
    std::function<std::vector<std::filesystem::path>()> projects_roots;
    /// The projects folder list found again by a whole discovery: the tray's rescan.
    std::function<std::vector<std::filesystem::path>()> rediscover_projects_roots;
    /// The clock and local zone of the tray tooltip.
    TimeContext time;
    /// Starts the watcher and the monitor threads.
    ThreadStarter start_thread;
    BackgroundThreadBody watcher;
    BackgroundThreadBody monitor;
    /// Where the start-up lines and the report of a thread that cannot be started go.
    std::ostream* err = nullptr;
    /// Where the tray's rescan item runs its work (`TrayEnvironment::run_rescan`); unset, on the main thread.
    shell::Spawner run_tray_rescan;

    /// The running system: its plan detection and projects folders, clock and zone, detached `std::thread`s,
    /// `run_watcher` and `run_monitor`, standard error.
    [[nodiscard]] static SetupEnvironment system();
};

/// The start-up hook: opens the store, fills in the plan, registers `DbState` as "db", switches start at log-on,
/// builds the tray and starts the watcher and monitor threads. Runs once, on the main thread, once the event loop
/// has started and the hidden window `main` exists. An error (its text) ends the program.
[[nodiscard]] std::expected<void, std::string> setup_app(const shell::AppHandle& app);

/// `setup_app` against `environment`. A thread that cannot be started is reported on `environment.err` and aborts
/// the process.
[[nodiscard]] std::expected<void, std::string> setup_app(const shell::AppHandle& app,
                                                         const SetupEnvironment& environment);

} // namespace velmora
