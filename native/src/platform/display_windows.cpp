#include "platform/display.h"

#include "platform/env.h"

#include <windows.h>

#include <string_view>

namespace velmora::platform {

std::expected<void, std::string> check_display() {
    const EnvVar platform = read_env("QT_QPA_PLATFORM");
    if (platform.state == EnvState::text && !platform.text.empty() &&
        !std::string_view(platform.text).starts_with("windows")) {
        return {};
    }
    // A service, or a program started in the session of the services, has a window station without a visible
    // desktop: its windows would never be seen.
    HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    if (station == nullptr || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) {
        return std::unexpected(std::string("the window station of this process cannot be read"));
    }
    if ((flags.dwFlags & WSF_VISIBLE) == 0) {
        return std::unexpected(
            std::string("this process runs without an interactive desktop (no visible window station)"));
    }
    return {};
}

} // namespace velmora::platform
