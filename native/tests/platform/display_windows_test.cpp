#include "platform/display.h"
#include "platform/focus_grab.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

// The display check and the focus changes read from the window messages Qt hands over.
namespace velmora::platform {
namespace {

TEST(CheckDisplay, AnInteractiveSessionHasItsDesktop) {
    const auto checked = check_display();
    EXPECT_TRUE(checked.has_value()) << checked.error();
    // Another platform than Windows' own is not the system's to check.
    const test::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    EXPECT_TRUE(check_display().has_value());
}

TEST(FocusChange, ReadsActivationMovesAndMenuLoops) {
    struct Case {
        UINT message;
        WPARAM wparam;
        FocusChange change;
    };
    const Case cases[] = {
        {WM_ACTIVATE, WA_INACTIVE, FocusChange::left},
        {WM_ACTIVATE, WA_ACTIVE, FocusChange::returned},
        {WM_ACTIVATE, WA_CLICKACTIVE, FocusChange::returned},
        {WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 1), FocusChange::left}, // minimised flag in the high word
        {WM_ENTERSIZEMOVE, 0, FocusChange::left_for_grab},
        {WM_EXITSIZEMOVE, 0, FocusChange::returned},
        {WM_ENTERMENULOOP, 0, FocusChange::left_for_grab},
        {WM_EXITMENULOOP, 0, FocusChange::returned},
        {WM_PAINT, 0, FocusChange::none},
    };
    for (const Case& c : cases) {
        MSG message{};
        message.message = c.message;
        message.wParam = c.wparam;
        EXPECT_EQ(focus_change("windows_generic_MSG", &message), c.change) << c.message;
    }
    MSG activate{};
    activate.message = WM_ACTIVATE;
    EXPECT_EQ(focus_change("xcb_generic_event_t", &activate), FocusChange::none);
    EXPECT_EQ(focus_change("windows_generic_MSG", nullptr), FocusChange::none);
}

} // namespace
} // namespace velmora::platform
