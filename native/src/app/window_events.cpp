#include "app/window_events.h"

#include "ipc/window_pin.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace velmora {
namespace {

constexpr std::int64_t right_margin = 12;
constexpr std::int64_t bottom_margin = 48; // room for the task bar

/// `origin + room - size - margin`, or `origin` when the window leaves no room; computed wide so that no size or
/// origin can overflow it, and held to the 32-bit range of the desktop's coordinates.
std::int32_t axis_position(std::int32_t origin, std::int32_t room, std::int32_t size, std::int64_t margin) {
    const std::int64_t offset = std::max<std::int64_t>(0, std::int64_t{room} - std::int64_t{size} - margin);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{origin} + offset,
                                                              std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

/// The bottom-right corner of the monitor, from its own top-left corner: 12 pixels from the right edge, 48 from the
/// bottom one, the monitor's edge on an axis where the window does not fit.
shell::PhysicalPosition bottom_right_position(const shell::MonitorArea& monitor, shell::PhysicalSize window) {
    return {axis_position(monitor.origin.x, monitor.size.width, window.width, right_margin),
            axis_position(monitor.origin.y, monitor.size.height, window.height, bottom_margin)};
}

/// Places the hidden window at the bottom right of the primary monitor, then shows and focuses it.
void place_and_show(shell::Window& window) {
    const auto monitor = window.primary_monitor();
    const auto size = window.outer_size();
    if (monitor && *monitor && size) {
        (void)window.set_position(bottom_right_position(**monitor, *size));
    }
    (void)window.show();
    (void)window.set_focus();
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
    place_and_show(*window);
}

void show_main_window(const shell::AppHandle& app) {
    const auto window = app.window("main");
    if (!window) {
        return;
    }
    if (const auto visible = window->is_visible(); visible && *visible) {
        (void)window->set_focus(); // left where the user may have moved it
        return;
    }
    place_and_show(*window);
}

} // namespace velmora
