#pragma once

#include "platform/autostart.h"
#include "shell/managed_state.h"
#include "shell/shell.h"

#include <functional>
#include <memory>

namespace velmora::shell {

/// Starts a background task and forgets it: the task is neither awaited nor cancelled.
using Spawner = std::function<void(std::function<void()>)>;

/// A spawner that runs each task on a detached thread of its own.
[[nodiscard]] Spawner thread_spawner();

/// The facilities an application is made of. Unset members take their headless forms.
struct AppParts {
    std::shared_ptr<StateRegistry> states = nullptr;
    std::shared_ptr<platform::Autostart> autostart = nullptr;
    Spawner spawner = nullptr;
    std::shared_ptr<Shell> shell = nullptr;
    std::shared_ptr<Notifier> notifier = nullptr;
};

/// The application as the program sees it: its managed state, the start-at-log-on and notification facilities,
/// the task runtime and the desktop shell. Copies share the same application; usable from any thread.
class AppHandle {
public:
    explicit AppHandle(AppParts parts);
    AppHandle(std::shared_ptr<StateRegistry> states, std::shared_ptr<platform::Autostart> autostart,
              Spawner spawner = thread_spawner());

    [[nodiscard]] StateRegistry& states() const { return *m_states; }
    [[nodiscard]] platform::Autostart& autostart() const { return *m_autostart; }
    [[nodiscard]] Notifier& notifier() const { return *m_notifier; }
    [[nodiscard]] Shell& shell() const { return *m_shell; }
    /// Starts `task` on the task runtime.
    void spawn(std::function<void()> task) const { m_spawner(std::move(task)); }

    /// Sends `event` to the window labelled `label`; `payload` is a JSON text. Any thread.
    Status emit_to(std::string_view label, std::string_view event, std::string payload) const {
        return m_shell->emit_to(label, event, std::move(payload));
    }
    /// Sends `event` to every listener; `payload` is a JSON text. Any thread.
    Status emit_all(std::string_view event, std::string payload) const {
        return m_shell->emit_all(event, std::move(payload));
    }
    /// The window labelled `label`, or null. Main thread only.
    [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) const { return m_shell->window(label); }
    /// The tray icon registered under `id`, or null. Any thread.
    [[nodiscard]] std::shared_ptr<TrayIcon> tray_icon(std::string_view id) const { return m_shell->tray_icon(id); }
    /// Asks the event loop to end with `code`. Any thread.
    Status request_exit(int code) const { return m_shell->request_exit(code); }

private:
    std::shared_ptr<StateRegistry> m_states;
    std::shared_ptr<platform::Autostart> m_autostart;
    Spawner m_spawner;
    std::shared_ptr<Shell> m_shell;
    std::shared_ptr<Notifier> m_notifier;
};

} // namespace velmora::shell
