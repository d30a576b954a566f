#pragma once

#include <string_view>

namespace velmora::platform {

/// What a native event of the window system says about the keyboard focus of the program's windows. A grab (the
/// window manager moving a window, a popup menu) takes the focus away for its duration only.
enum class FocusChange { none, left_for_grab, returned, left };

/// The focus change carried by a native event as Qt hands it over (`event_type` is Qt's name of the event
/// structure, `message` points to it).
[[nodiscard]] FocusChange focus_change(std::string_view event_type, const void* message);

} // namespace velmora::platform
