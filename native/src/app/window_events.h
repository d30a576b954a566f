#pragma once

#include "shell/app_handle.h"
#include "shell/shell.h"

namespace velmora {

/// The window-event handler: a close request hides the window instead, a focus loss hides it unless pinned.
/// Main thread.
void handle_window_event(shell::Window& window, shell::WindowEvent& event);

/// Shows the window `main` at the bottom right of the primary monitor (its origin included) with the focus, or hides
/// it when shown. Every failing window call is ignored: a failed visibility query counts as hidden, a failed monitor
/// or size query leaves the position as it is. Main thread.
void toggle_main_window(const shell::AppHandle& app);

/// Shows the window `main` as `toggle_main_window` does; when it is shown already, only gives it the focus.
/// Main thread.
void show_main_window(const shell::AppHandle& app);

} // namespace velmora
