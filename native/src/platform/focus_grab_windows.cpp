#include "platform/focus_grab.h"

#include <windows.h>

namespace velmora::platform {

FocusChange focus_change(std::string_view event_type, const void* message) {
    if (event_type != "windows_generic_MSG" || message == nullptr) {
        return FocusChange::none;
    }
    const auto* msg = static_cast<const MSG*>(message);
    switch (msg->message) {
    // Moving or sizing the window, and a menu's modal loop, hold the focus only for their duration.
    case WM_ENTERSIZEMOVE:
    case WM_ENTERMENULOOP: return FocusChange::left_for_grab;
    case WM_EXITSIZEMOVE:
    case WM_EXITMENULOOP: return FocusChange::returned;
    case WM_ACTIVATE: return LOWORD(msg->wParam) == WA_INACTIVE ? FocusChange::left : FocusChange::returned;
    default: return FocusChange::none;
    }
}

} // namespace velmora::platform
