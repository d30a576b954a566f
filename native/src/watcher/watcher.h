#pragma once

#include "framework/app_handle.h"
#include "store/store.h"

namespace velmora {

/// The watcher thread's body: watches every local log folder and imports each created or modified log file,
/// then tells every listener and refreshes the tray tooltip. Returns when nothing can be watched.
void run_watcher(framework::AppHandle app, SharedDbState db);

} // namespace velmora
