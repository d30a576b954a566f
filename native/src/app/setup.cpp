#include "app/setup.h"

#include "app/background_threads.h"
#include "app/tray.h"
#include "platform/fs.h"
#include "sources/discovery.h"
#include "sources/scan_roots_format.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>

namespace velmora {
namespace {

/// The shortest decimal text that reads back as `number`, without exponent: 200.0 gives "200", 17.5 "17.5".
std::string shortest_decimal_text(double number) {
    std::array<char, 400> digits{}; // room for the largest double in fixed notation
    const auto [end, error] =
        std::to_chars(digits.data(), digits.data() + digits.size(), number, std::chars_format::fixed);
    if (error != std::errc{}) {
        return {};
    }
    return std::string(digits.data(), end);
}

/// The data folder, created with its missing parents.
std::expected<std::filesystem::path, std::string> prepare_data_folder(shell::Shell& shell) {
    auto folder = shell.app_data_dir();
    if (!folder) {
        return std::unexpected(std::move(folder.error()));
    }
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) {
        return std::unexpected("cannot create " + folder->string() + ": " + error.message());
    }
    return std::move(*folder);
}

/// Fills in the plan while none is stored. Every failure only skips the detection or the save.
void apply_detected_plan(DbState& db, const SetupEnvironment& environment) {
    auto guard = db.lock();
    if (!guard) {
        return;
    }
    auto settings = load_settings(guard->connection());
    if (!settings || !settings->plan.empty()) {
        return;
    }
    const account::DetectedPlan detected = environment.detect_plan();
    if (!detected.detected) {
        return;
    }
    settings->plan = detected.plan_id;
    settings->subscription_cost_eur = detected.subscription_cost_eur;
    settings->session_limit_tokens = detected.session_limit_tokens;
    settings->weekly_limit_tokens = detected.weekly_limit_tokens;
    (void)save_settings_row(guard->connection(), *settings);
    *environment.err << "plan auto-d\u00e9tect\u00e9: " << detected.label << " ("
                     << shortest_decimal_text(detected.subscription_cost_eur) << "\u20ac/mois)\n";
}

/// The stored `autostart`; true when the lock is poisoned or the settings cannot be read.
bool wanted_autostart(DbState& db) {
    auto guard = db.lock();
    if (!guard) {
        return true;
    }
    const auto settings = load_settings(guard->connection());
    return settings ? settings->autostart : true;
}

void switch_autostart(const shell::AppHandle& app, bool wanted) {
    if (wanted) {
        (void)app.autostart().enable();
    } else {
        (void)app.autostart().disable();
    }
}

/// Starts a background thread; the program cannot run without it, so a failure ends the process.
void start_or_abort(const SetupEnvironment& environment, const char* name, const BackgroundThreadBody& body,
                    const shell::AppHandle& app, const SharedDbState& db) {
    try {
        environment.start_thread([body, app, db] { body(app, db); });
    } catch (const std::system_error& error) {
        *environment.err << "cannot start the " << name << " thread: " << error.what() << std::endl;
        std::abort();
    }
}

} // namespace

SetupEnvironment SetupEnvironment::system() {
    SetupEnvironment environment;
    environment.detect_plan = [] { return account::detect_plan(); };
    environment.projects_roots = [] { return sources::projects_roots(); };
    environment.rediscover_projects_roots = [] { return sources::rediscover_projects_roots(); };
    environment.time = TimeContext::system();
    environment.start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
    environment.watcher = run_watcher;
    environment.monitor = run_monitor;
    environment.err = &std::cerr;
    return environment;
}

std::expected<void, std::string> setup_app(const shell::AppHandle& app) {
    return setup_app(app, SetupEnvironment::system());
}

std::expected<void, std::string> setup_app(const shell::AppHandle& app, const SetupEnvironment& environment) {
    auto folder = prepare_data_folder(app.shell());
    if (!folder) {
        return std::unexpected(std::move(folder.error()));
    }
    auto opened = open_db_state(platform::path_text(*folder / "velmora.db"));
    if (!opened) {
        return std::unexpected(std::move(opened.error().message));
    }
    const SharedDbState db = std::move(*opened);

    apply_detected_plan(*db, environment);
    app.states().manage<DbState>("db", db);
    switch_autostart(app, wanted_autostart(*db));

    if (auto built = build_tray(
            app, db,
            TrayEnvironment{environment.rediscover_projects_roots, environment.time, environment.run_tray_rescan});
        !built) {
        return std::unexpected(std::move(built.error()));
    }
    refresh_tray_tooltip(app, *db, environment.time);

    start_or_abort(environment, "watcher", environment.watcher, app, db);
    // The first call of the folder list runs the one-time discovery, or waits for the watcher's run of it.
    *environment.err << "scan roots: " << sources::format_scan_roots(environment.projects_roots()) << '\n';
    start_or_abort(environment, "monitor", environment.monitor, app, db);
    return {};
}

} // namespace velmora
