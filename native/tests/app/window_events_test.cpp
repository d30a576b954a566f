/*
 * Checks how the main window reacts to window events and to the toggle and show calls. It uses
 * fake windows that record each call made on them as a string such as "hide", "show", "focus" or
 * "position x,y". A close request hides the window and prevents the close, and losing the focus
 * hides it only while the process-wide pin flag is off. A hidden window is placed at its monitor's
 * bottom right before it is shown and focused. Failing queries and refused changes are fed in to
 * show that each step is skipped or tried on its own.
 */
#include "app/window_events.h"

#include "ipc/window_pin.h"
#include "support/fake_app.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

using shell::MonitorArea;
using shell::PhysicalSize;
using shell::WindowEvent;
using test::FakeApp;
using test::FakeWindow;
using Calls = std::vector<std::string>;

/// Restores the pin flag, which is process-wide, after each test.
class WindowEvents : public ::testing::Test {
protected:
    // Pinning is process-wide, so a test that pins would otherwise leave later tests of any suite
    // with a pinned window.
    void TearDown() override { set_window_pinned(false); }

    // The one fake for tests without cases; looping tests make a fresh fake per case so recorded
    // calls do not pile up.
    FakeWindow window;
};

TEST_F(WindowEvents, CloseRequestHidesTheWindowAndKeepsItAlive) {
    window.visible_answer = true;
    WindowEvent close(WindowEvent::Kind::close_requested);
    handle_window_event(window, close);
    EXPECT_EQ(window.calls, Calls{"hide"});
    // The close must be prevented so the window object survives to be shown again by the next
    // toggle.
    EXPECT_TRUE(close.close_prevented());
}

TEST_F(WindowEvents, FocusLossHidesTheWindowUnlessPinned) {
    const struct {
        bool pinned;
        Calls calls;
    } cases[] = {{false, {"hide"}}, {true, {}}};
    for (const auto& c : cases) {
        FakeWindow shown;
        shown.visible_answer = true;
        set_window_pinned(c.pinned);
        WindowEvent lost(WindowEvent::Kind::focus_lost);
        handle_window_event(shown, lost);
        EXPECT_EQ(shown.calls, c.calls) << "pinned " << c.pinned;
        // Only a close request sets the prevention; focus loss never vetoes anything.
        EXPECT_FALSE(lost.close_prevented());
    }
}

TEST_F(WindowEvents, OtherEventsDoNothing) {
    // Neither a gained focus nor any other kind may touch the window.
    for (const auto kind : {WindowEvent::Kind::focus_gained, WindowEvent::Kind::other}) {
        WindowEvent event(kind);
        handle_window_event(window, event);
    }
    EXPECT_TRUE(window.calls.empty());
}

TEST(ToggleMainWindow, HidesAShownWindow) {
    FakeApp fake;
    fake.shell->main_window->visible_answer = true;
    toggle_main_window(fake.app);
    EXPECT_EQ(fake.shell->main_window->calls, Calls{"hide"});
}

// The cases expect x = origin.x + monitor width − window width − 12 and y = origin.y + monitor
// height − window height − 48, never below the origin; e.g. 1920 − 380 − 12 = 1528 and 1080 − 500
// − 48 = 532. In the last case x would pass INT32_MAX, so it is expected held at 2147483647, while
// y is INT32_MIN + 532.
TEST(ToggleMainWindow, ShowsAHiddenWindowAtTheBottomRightWithTheFocus) {
    const struct {
        MonitorArea monitor;
        PhysicalSize window;
        const char* position;
    } cases[] = {
        {{{0, 0}, {1920, 1080}}, {380, 500}, "position 1528,532"},
        {{{0, 0}, {1920, 1080}}, {570, 750}, "position 1338,282"},
        {{{0, 0}, {2560, 1440}}, {380, 500}, "position 2168,892"},
        // No room left on an axis: the monitor's edge there.
        {{{0, 0}, {1920, 1080}}, {1908, 1032}, "position 0,0"},
        {{{0, 0}, {1920, 1080}}, {1907, 1031}, "position 1,1"},
        {{{0, 0}, {800, 600}}, {2000, 500}, "position 0,52"},
        {{{0, 0}, {0, 0}}, {380, 500}, "position 0,0"},
        // The primary monitor right of another one, or above it: its origin is added.
        {{{1920, 0}, {1920, 1080}}, {380, 500}, "position 3448,532"},
        {{{1920, 0}, {1920, 1080}}, {2000, 500}, "position 1920,532"},
        {{{0, -1080}, {1920, 1080}}, {380, 500}, "position 1528,-548"},
        {{{-2560, 360}, {2560, 1440}}, {380, 500}, "position -392,1252"},
        // Far corners stay in the 32-bit range.
        {{{INT32_MAX - 10, INT32_MIN}, {1920, 1080}}, {380, 500}, "position 2147483647,-2147483116"},
    };
    // A fresh FakeApp per case, whose main window answers hidden, so the position has to come
    // before show and focus.
    for (const auto& c : cases) {
        FakeApp fake;
        fake.shell->main_window->monitor_answer = std::optional<MonitorArea>(c.monitor);
        fake.shell->main_window->size_answer = c.window;
        toggle_main_window(fake.app);
        EXPECT_EQ(fake.shell->main_window->calls, (Calls{c.position, "show", "focus"}))
            << c.window.width << "x" << c.window.height;
    }
}

// An unknown visibility counts as hidden, so the window is still shown; a failed or empty monitor
// answer, or a failed size answer, drops only the positioning.
TEST(ToggleMainWindow, FailingQueriesOnlySkipWhatNeedsThem) {
    const std::string broken = "window gone";
    const struct {
        const char* name;
        // Each query answer is an expected, so a case can make it fail with the error text.
        std::expected<bool, std::string> visible;
        std::expected<std::optional<MonitorArea>, std::string> monitor;
        std::expected<PhysicalSize, std::string> size;
        Calls calls;
    } cases[] = {
        {"visibility unknown",
         std::unexpected(broken),
         std::optional<MonitorArea>(MonitorArea{{0, 0}, {1920, 1080}}),
         PhysicalSize{380, 500},
         {"position 1528,532", "show", "focus"}},
        {"monitor query fails", false, std::unexpected(broken), PhysicalSize{380, 500}, {"show", "focus"}},
        {"no monitor", false, std::optional<MonitorArea>(), PhysicalSize{380, 500}, {"show", "focus"}},
        {"size query fails",
         false,
         std::optional<MonitorArea>(MonitorArea{{0, 0}, {1920, 1080}}),
         std::unexpected(broken),
         {"show", "focus"}},
    };
    for (const auto& c : cases) {
        FakeApp fake;
        fake.shell->main_window->visible_answer = c.visible;
        fake.shell->main_window->monitor_answer = c.monitor;
        fake.shell->main_window->size_answer = c.size;
        toggle_main_window(fake.app);
        EXPECT_EQ(fake.shell->main_window->calls, c.calls) << c.name;
    }
}

/// A hidden window on which every change fails; it records the attempts.
class RefusingWindow final : public shell::Window {
public:
    // The queries succeed with a hidden 380 by 500 window on a 1920 by 1080 monitor, so the
    // expected position is 1528,532.
    Calls calls;

    std::string label() const override { return "main"; }
    std::expected<bool, std::string> is_visible() override { return false; }
    shell::Status hide() override { return refuse("hide"); }
    shell::Status show() override { return refuse("show"); }
    shell::Status set_focus() override { return refuse("focus"); }
    std::expected<std::optional<MonitorArea>, std::string> primary_monitor() override {
        return std::optional<MonitorArea>(MonitorArea{{0, 0}, {1920, 1080}});
    }
    std::expected<PhysicalSize, std::string> outer_size() override { return PhysicalSize{380, 500}; }
    shell::Status set_position(shell::PhysicalPosition position) override {
        return refuse("position " + std::to_string(position.x) + "," + std::to_string(position.y));
    }

private:
    // The attempt is recorded before it fails, so the test sees every call made after earlier ones
    // were refused.
    shell::Status refuse(std::string call) {
        calls.push_back(std::move(call));
        return std::unexpected(std::string("refused"));
    }
};

TEST(ToggleMainWindow, GoesOnAfterFailingWindowCalls) {
    auto refusing = std::make_shared<RefusingWindow>();
    // Gives out the refusing window only for the label "main", and a null pointer for any other
    // label.
    class OneWindowShell final : public test::StubShell {
    public:
        explicit OneWindowShell(std::shared_ptr<shell::Window> window) : m_window(std::move(window)) {}
        std::shared_ptr<shell::Window> window(std::string_view label) override {
            return label == "main" ? m_window : nullptr;
        }

    private:
        std::shared_ptr<shell::Window> m_window;
    };
    const shell::AppHandle app = test::app_on(std::make_shared<OneWindowShell>(refusing));
    toggle_main_window(app);
    // A refused position or show does not stop the later steps.
    EXPECT_EQ(refusing->calls, (Calls{"position 1528,532", "show", "focus"}));

    WindowEvent close(WindowEvent::Kind::close_requested);
    handle_window_event(*refusing, close);
    // The close is still prevented although the hide was refused.
    EXPECT_TRUE(close.close_prevented());
}

TEST(ShowMainWindow, ShowsAHiddenWindowAtTheBottomRightWithTheFocus) {
    FakeApp fake;
    fake.shell->main_window->monitor_answer =
        std::optional<shell::MonitorArea>(shell::MonitorArea{{0, 0}, {1920, 1080}});
    fake.shell->main_window->size_answer = PhysicalSize{380, 500};
    show_main_window(fake.app);
    EXPECT_EQ(fake.shell->main_window->calls, (Calls{"position 1528,532", "show", "focus"}));
}

TEST(ShowMainWindow, OnlyFocusesAShownWindowWhereItIs) {
    FakeApp fake;
    fake.shell->main_window->visible_answer = true;
    show_main_window(fake.app);
    // An already shown window is neither moved nor shown again, only focused.
    EXPECT_EQ(fake.shell->main_window->calls, Calls{"focus"});
}

TEST(ToggleMainWindow, DoesNothingWithoutAMainWindow) {
    FakeApp fake;
    // The only window is labelled "settings", so the toggle must find no main window and leave it
    // untouched.
    fake.shell->main_window = std::make_shared<FakeWindow>("settings");
    toggle_main_window(fake.app);
    EXPECT_TRUE(fake.shell->main_window->calls.empty());
}

} // namespace
} // namespace velmora
