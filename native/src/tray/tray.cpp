/*
 * Builds the tray icon and routes its events. The menu toggles the main window, rescans the logs
 * into the database, or quits, and a left click on the icon toggles the window. The database
 * handle and environment are moved into the menu callback, so they live as long as that callback
 * does.
 */
#include "tray/tray.h"

#include "discovery/discovery.h"
#include "importer/log_import.h"
#include "lib/usage_updated.h"
#include "lib/window_events.h"

#include <utility>

namespace velmora {
namespace {

void rescan_logs(const framework::AppHandle& app, DbState& db, const TrayEnvironment& environment) {
    // Reading and parsing happen before the lock, so that the lock is held only for the writes.
    const std::vector<UsageEntry> entries = importer::scan_all_entries(environment.projects_roots());
    // If the lock cannot be taken, the scanned entries are dropped; the result of upsert_entries
    // is ignored.
    if (auto guard = db.lock()) {
        (void)importer::upsert_entries(guard->connection(), entries);
    }
    // The page reloads whether or not anything was stored.
    (void)emit_usage_updated(app);
    refresh_tray_tooltip(app, db, environment.time);
}

void quit(const framework::AppHandle& app) {
    // When request_exit returns false, exit_now ends the process instead.
    if (!app.request_exit(0)) {
        app.shell().exit_now(0);
    }
}

framework::TrayIconDescription tray_icon_description(const framework::AppHandle& app, SharedDbState db,
                                                     TrayEnvironment environment) {
    framework::TrayIconDescription description;
    description.id = std::string(tray_icon_id);
    description.icon = app.shell().default_window_icon();
    description.tooltip = "Velmora";
    description.menu = {
        {"toggle", "Afficher / Masquer", false},
        {"rescan", "Rescanner les logs", false},
        {"", "", true},
        {"quit", "Quitter", false},
    };
    // Left clicks go to handle_tray_click, which toggles the window, instead of opening the menu.
    description.menu_on_left_click = false;
    description.on_menu_event = [db = std::move(db), environment = std::move(environment)](
                                    const framework::AppHandle& handle, const framework::MenuEvent& event) {
        handle_menu_event(handle, event, *db, environment);
    };
    description.on_icon_event = handle_tray_click;
    return description;
}

} // namespace

TrayEnvironment TrayEnvironment::system() {
    return TrayEnvironment{[] { return discovery::projects_roots(); }, TimeContext::system()};
}

framework::Status build_tray(const framework::AppHandle& app, SharedDbState db, TrayEnvironment environment) {
    return app.shell().build_tray_icon(tray_icon_description(app, std::move(db), std::move(environment)));
}

framework::Status build_tray(const framework::AppHandle& app, SharedDbState db) {
    return build_tray(app, std::move(db), TrayEnvironment::system());
}

void handle_tray_click(framework::TrayIcon& icon, const framework::TrayEvent& event) {
    // Only the release of the left button counts, so one click toggles the window once rather than
    // on both press and release.
    if (event.kind == framework::TrayEvent::Kind::click && event.button == framework::TrayEvent::Button::left &&
        event.button_state == framework::TrayEvent::ButtonState::up) {
        toggle_main_window(icon.app());
    }
}

void handle_menu_event(const framework::AppHandle& app, const framework::MenuEvent& event, DbState& db,
                       const TrayEnvironment& environment) {
    // The ids match the menu entries built above; any other id, including the separator's empty
    // one, does nothing.
    if (event.id == "toggle") {
        toggle_main_window(app);
    } else if (event.id == "rescan") {
        rescan_logs(app, db, environment);
    } else if (event.id == "quit") {
        quit(app);
    }
}

} // namespace velmora
