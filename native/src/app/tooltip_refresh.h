#pragma once

#include "shell/app_handle.h"
#include "store/store.h"

#include <functional>

namespace velmora {

/// Refreshes the tray tooltip; locks `DbState` by itself, so the caller holds no lock.
using TooltipRefresh = std::function<void(const shell::AppHandle& app, const SharedDbState& db)>;

} // namespace velmora
