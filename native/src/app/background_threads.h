#pragma once

#include "app/monitor.h"
#include "app/watcher.h"
#include "shell/app_handle.h"
#include "store/store.h"

namespace velmora {

/// The monitor's running system: the importer over every projects folder, the system clock and zone, a plain
/// sleep, the steady clock, the process's cool-downs, the tray's tooltip, the local refresh of the projects folders.
[[nodiscard]] MonitorEnvironment system_monitor_environment();

/// The watcher's running system: the projects folders, inotify, the importer, the tray's tooltip, standard error.
[[nodiscard]] WatcherEnvironment system_watcher_environment();

/// The monitor thread's body: imports every log file at once and then every 30 s, refreshes the tray tooltip and
/// tells the page when rows were stored, and notifies when a limit window passes the threshold. Never returns.
void run_monitor(shell::AppHandle app, SharedDbState db);

/// The watcher thread's body: watches every local log folder and imports each created or modified log file,
/// then tells every listener and refreshes the tray tooltip. Returns when nothing can be watched.
void run_watcher(shell::AppHandle app, SharedDbState db);

} // namespace velmora
