#include "app/window_events.h"

#include "ipc/window_pin.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace velmora {
namespace {

constexpr std::int64_t right_margin = 12;
constexpr std::int64_t bottom_margin = 48; // room for the task bar

/// `room - size - margin`, or 0 when that is not above 0; computed wide so that no size can overflow it.
std::int32_t axis_position(std::int32_t room, std::int32_t size, std::int64_t margin) {
    const std::int64_t position = std::int64_t{room} - std::int64_t{size} - margin;
    if (position <= 0) {
        return 0;
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(position, std::numeric_limits<std::int32_t>::max()));
}

/// The bottom-right corner of the monitor, measured from the desktop's origin (the monitor's own offset is not
/// added): 12 pixels from the right edge, 48 from the bottom one, 0 on an axis where the window does not fit.
shell::PhysicalPosition bottom_right_position(shell::PhysicalSize monitor, shell::PhysicalSize window) {
    return {axis_position(monitor.width, window.width, right_margin),
            axis_position(monitor.height, window.height, bottom_margin)};
}

} // namespace

void handle_window_event(shell::Window& window, shell::WindowEvent& event) {
    switch (event.kind()) {
    case shell::WindowEvent::Kind::close_requested:
        (void)window.hide();
        event.prevent_close();
        break;
    case shell::WindowEvent::Kind::focus_lost:
        if (!window_pinned()) {
            (void)window.hide();
        }
        break;
    case shell::WindowEvent::Kind::focus_gained:
    case shell::WindowEvent::Kind::other: break;
    }
}

void toggle_main_window(const shell::AppHandle& app) {
    const auto window = app.window("main");
    if (!window) {
        return;
    }
    if (const auto visible = window->is_visible(); visible && *visible) {
        (void)window->hide();
        return;
    }
    const auto monitor = window->current_monitor_size();
    const auto size = window->outer_size();
    if (monitor && *monitor && size) {
        (void)window->set_position(bottom_right_position(**monitor, *size));
    }
    (void)window->show();
    (void)window->set_focus();
}

} // namespace velmora
