/*
 * Builds the tray icon and routes its clicks and menu items. The menu handler owns a shared store
 * handle and a copy of the environment. A rescan reads the logs without the lock, upserts them
 * under it, tells the page, then refreshes the tooltip. This runs at once on the caller's thread,
 * or through run_rescan when one is set.
 */
#include "app/tray.h"

#include "app/usage_updated.h"
#include "app/window_events.h"
#include "importer/log_import.h"
#include "sources/discovery.h"

#include <utility>

namespace velmora {
namespace {

// Order matters: the page event and the tooltip come only after the upsert has returned, so both
// read the new rows. An upsert failure is dropped, and the page and tooltip are still refreshed.
void rescan_logs(const shell::AppHandle& app, DbState& db, const TrayEnvironment& environment) {
    // Reading and parsing happen before the lock, so that the lock is held only for the store's part.
    const std::vector<UsageEntry> entries = importer::scan_all_entries(environment.projects_roots());
    (void)importer::upsert_entries(db, entries);
    // The page reloads whether or not anything was stored.
    (void)emit_usage_updated(app);
    refresh_tray_tooltip(app, db, environment.time);
}

void quit(const shell::AppHandle& app) {
    // When the event loop cannot be asked to end, the process ends at once with the same code 0.
    if (!app.request_exit(0)) {
        app.shell().exit_now(0);
    }
}

shell::TrayIconDescription tray_icon_description(const shell::AppHandle& app, SharedDbState db,
                                                 TrayEnvironment environment) {
    shell::TrayIconDescription description;
    description.id = std::string(tray_icon_id);
    description.icon = app.shell().default_window_icon();
    description.tooltip = "Velmora";
    description.menu = {
        {"toggle", "Afficher / Masquer", false},
        {"rescan", "Rescanner les logs", false},
        {"", "", true},
        {"quit", "Quitter", false},
    };
    description.menu_on_left_click = false;
    // The closure takes ownership of the store handle and the environment, so they stay alive as
    // long as the framework keeps this handler.
    description.on_menu_event = [db = std::move(db), environment = std::move(environment)](
                                    const shell::AppHandle& handle, const shell::MenuEvent& event) {
        handle_menu_event(handle, event, db, environment);
    };
    description.on_icon_event = handle_tray_click;
    return description;
}

} // namespace

TrayEnvironment TrayEnvironment::system() {
    return TrayEnvironment{.projects_roots = [] { return sources::rediscover_projects_roots(); },
                           .time = TimeContext::system()};
}

shell::Status build_tray(const shell::AppHandle& app, SharedDbState db, TrayEnvironment environment) {
    return app.shell().build_tray_icon(tray_icon_description(app, std::move(db), std::move(environment)));
}

shell::Status build_tray(const shell::AppHandle& app, SharedDbState db) {
    return build_tray(app, std::move(db), TrayEnvironment::system());
}

void handle_tray_click(shell::TrayIcon& icon, const shell::TrayEvent& event) {
    if (event.kind == shell::TrayEvent::Kind::click && event.button == shell::TrayEvent::Button::left &&
        event.button_state == shell::TrayEvent::ButtonState::up) {
        toggle_main_window(icon.app());
    }
}

void handle_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event, const SharedDbState& db,
                       const TrayEnvironment& environment) {
    if (event.id == "toggle") {
        toggle_main_window(app);
    } else if (event.id == "rescan") {
        if (!environment.run_rescan) {
            rescan_logs(app, *db, environment);
            return;
        }
        // The work captures copies of app, db and environment, so it does not rely on the caller's
        // references once this call returns.
        environment.run_rescan([app, db, environment] { rescan_logs(app, *db, environment); });
    } else if (event.id == "quit") {
        quit(app);
    }
}

} // namespace velmora
