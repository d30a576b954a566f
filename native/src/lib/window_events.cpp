#include "lib/window_events.h"

namespace velmora {

// The window behaviour arrives with the desktop shell.
void handle_window_event(framework::Window&, framework::WindowEvent&) {}

void toggle_main_window(const framework::AppHandle&) {}

} // namespace velmora
