#pragma once

#include "framework/app_handle.h"
#include "store/store.h"

namespace velmora {

/// The monitor thread's body: imports every log file at once and then every 30 s, refreshes the tray tooltip and
/// tells the page when rows were stored, and notifies when a limit window passes the threshold. Never returns.
void run_monitor(framework::AppHandle app, SharedDbState db);

} // namespace velmora
