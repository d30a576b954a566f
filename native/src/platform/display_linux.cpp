/*
 * Checks that an X server answers at DISPLAY, skipping the check when QT_QPA_PLATFORM names a
 * platform other than xcb.
 */
#include "platform/display.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace velmora::platform {
namespace {

struct ConnectionDeleter {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

} // namespace

std::expected<void, std::string> check_display() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // A value such as xcb or xcb:arg is still checked, while wayland returns success without
    // connecting.
    if (platform != nullptr && *platform != '\0' && !std::string_view(platform).starts_with("xcb")) {
        return {};
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return std::unexpected(std::string("DISPLAY is not set"));
    }
    // xcb_connect always returns a connection object, which reports the failure.
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get()) != 0) {
        return std::unexpected("no X server answers at DISPLAY=" + std::string(display));
    }
    return {};
}

} // namespace velmora::platform
