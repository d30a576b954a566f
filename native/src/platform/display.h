#pragma once

#include <expected>
#include <string>

namespace velmora::platform {

/// Whether the desktop's display can be opened by a windowed program; the reason when it cannot.
/// On Linux: the X server named by `DISPLAY` is reachable (not checked when `QT_QPA_PLATFORM` names another
/// platform than xcb).
[[nodiscard]] std::expected<void, std::string> check_display();

} // namespace velmora::platform
