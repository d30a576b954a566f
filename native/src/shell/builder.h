#pragma once

#include "shell/app_handle.h"
#include "shell/ipc_call.h"
#include "shell/shell.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::shell {

/// The start-up hook: runs once on the main thread when the event loop has started and the windows exist. An
/// error (its text) ends the program.
using SetupHook = std::function<std::expected<void, std::string>(const AppHandle& app)>;

/// A facility of the application (start at log-on, notifications, ...): fills in its part when the application is
/// built. Facilities are initialised in the order they were registered.
using Facility = std::function<void(AppParts& parts)>;

/// What a running copy does when the same user starts the program again; main thread.
using SecondStartHandler = std::function<void(const AppHandle& app)>;

/// The application builder: the facilities, the IPC call handler, the window-event handlers and the start-up
/// hook, collected before the application is built.
class Builder {
public:
    /// The framework's default builder: no facility, no handler, no hook.
    [[nodiscard]] static Builder default_builder() { return Builder(); }

    Builder& facility(Facility facility);
    /// The one IPC call handler; a later call replaces an earlier one.
    Builder& invoke_handler(InvokeHandler handler);
    /// Adds a window-event handler; all are called for every event of every window, in registration order.
    Builder& on_window_event(WindowEventHandler handler);
    /// The one start-up hook; a later call replaces an earlier one.
    Builder& setup(SetupHook hook);
    /// How long building the tray icon waits for the desktop's tray when there is none yet (at log-on the tray may
    /// come up after the program). Without a call, the build fails at once.
    Builder& tray_wait(std::chrono::milliseconds limit);
    /// Keeps one copy of the application per user: a second start hands over to the running copy, which runs
    /// `handler`, and ends. Without a call, every start is a copy of its own.
    Builder& on_second_start(SecondStartHandler handler);

    /// Runs every facility, in registration order, over `parts`.
    void initialise_facilities(AppParts& parts) const;
    [[nodiscard]] const InvokeHandler& invoke() const { return m_invoke; }
    [[nodiscard]] const std::vector<WindowEventHandler>& window_event_handlers() const { return m_window_handlers; }
    [[nodiscard]] const SetupHook& setup_hook() const { return m_setup; }
    [[nodiscard]] std::chrono::milliseconds tray_wait_limit() const { return m_tray_wait; }
    [[nodiscard]] const SecondStartHandler& second_start_handler() const { return m_second_start; }

private:
    Builder() = default;

    std::vector<Facility> m_facilities;
    InvokeHandler m_invoke;
    std::vector<WindowEventHandler> m_window_handlers;
    SetupHook m_setup;
    std::chrono::milliseconds m_tray_wait{0};
    SecondStartHandler m_second_start;
};

/// Start at log-on for the current user, launching the running executable with `launch_arguments`.
[[nodiscard]] Facility autostart_facility(std::vector<std::string> launch_arguments);

/// Desktop notifications through the notifier that `make` returns when the application is built.
[[nodiscard]] Facility notification_facility(std::function<std::shared_ptr<Notifier>()> make);

} // namespace velmora::shell
