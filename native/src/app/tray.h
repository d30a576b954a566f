#pragma once

#include "app/tooltip.h"
#include "shell/app_handle.h"
#include "shell/shell.h"
#include "store/store.h"
#include "timeutil/clock.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace velmora {

/// What the tray's handlers read from outside the store, so that tests can choose it.
struct TrayEnvironment {
    /// The projects folders read by the rescan item, found again by a whole discovery at each rescan.
    std::function<std::vector<std::filesystem::path>()> projects_roots;
    /// The clock and local zone of the tooltip's day.
    TimeContext time;
    /// Runs the rescan item's work (reading, storing, telling the page, the tooltip) off the main thread; unset, it
    /// runs at once on the caller's thread.
    shell::Spawner run_rescan = nullptr;

    /// The process's projects folders (found again at each rescan), the system clock and the local zone.
    [[nodiscard]] static TrayEnvironment system();
};

/// Builds the tray icon through the framework, which keeps it for the life of the process: id `velmora-tray`, the
/// default window icon, the tooltip "Velmora", the menu toggle / rescan / separator / quit, no menu on a left
/// click, `handle_tray_click` and `handle_menu_event` (holding `db`). The framework's error when the menu or the
/// icon cannot be built. Main thread.
[[nodiscard]] shell::Status build_tray(const shell::AppHandle& app, SharedDbState db, TrayEnvironment environment);
[[nodiscard]] shell::Status build_tray(const shell::AppHandle& app, SharedDbState db);

/// The icon's event handler: a left click, on the button's release, toggles the window `main`; every other event
/// is ignored. Main thread.
void handle_tray_click(shell::TrayIcon& icon, const shell::TrayEvent& event);

/// The menu handler, by item id: `toggle` toggles the window `main`; `rescan` hands to `environment.run_rescan`
/// the work of reading every log file without the lock, upserting the entries under it (skipped when poisoned,
/// errors dropped), then sending "usage-updated" with 0 to `main` and refreshing the tooltip; `quit` asks the
/// event loop to end with code 0, or ends the process with code 0 when that request fails; any other id does
/// nothing. Main thread.
void handle_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event, const SharedDbState& db,
                       const TrayEnvironment& environment);

} // namespace velmora
