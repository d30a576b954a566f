/*
 * Reads an XCB event handed over by Qt and reports what it means for keyboard focus; any other
 * event type and a null message give none.
 */
#include "platform/focus_grab.h"

#include <xcb/xcb.h>

namespace velmora::platform {

FocusChange focus_change(std::string_view event_type, const void* message) {
    if (event_type != "xcb_generic_event_t" || message == nullptr) {
        return FocusChange::none;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit of the response type only marks an event sent by another client, so it is masked
    // off before matching the focus event codes.
    switch (event->response_type & ~0x80) {
    case XCB_FOCUS_OUT: {
        const auto* focus = static_cast<const xcb_focus_out_event_t*>(message);
        // The pointer leaving says nothing about the keyboard focus.
        if (focus->detail == XCB_NOTIFY_DETAIL_POINTER) {
            return FocusChange::none;
        }
        return focus->mode == XCB_NOTIFY_MODE_GRAB ? FocusChange::left_for_grab : FocusChange::left;
    }
    case XCB_FOCUS_IN: {
        const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
        return focus->detail == XCB_NOTIFY_DETAIL_POINTER ? FocusChange::none : FocusChange::returned;
    }
    default: return FocusChange::none;
    }
}

} // namespace velmora::platform
