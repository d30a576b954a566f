#pragma once

#include "framework/app_handle.h"

#include <expected>
#include <string>

namespace velmora {

/// The start-up hook: opens the store, fills in the plan, registers `DbState` as "db", switches start at log-on,
/// builds the tray and starts the watcher and monitor threads. Runs once, on the main thread, once the event loop
/// has started and the hidden window `main` exists. An error (its text) ends the program.
[[nodiscard]] std::expected<void, std::string> setup_app(const framework::AppHandle& app);

} // namespace velmora
