#pragma once

#include "framework/managed_state.h"
#include "platform/autostart.h"

#include <functional>
#include <memory>

namespace velmora::framework {

/// Starts a background task and forgets it: the task is neither awaited nor cancelled.
using Spawner = std::function<void(std::function<void()>)>;

/// A spawner that runs each task on a detached thread of its own.
[[nodiscard]] Spawner thread_spawner();

/// The application as the commands see it: its managed state, the start-at-log-on facility and the task runtime.
/// Copies share the same application.
class AppHandle {
public:
    AppHandle(std::shared_ptr<StateRegistry> states, std::shared_ptr<platform::Autostart> autostart,
              Spawner spawner = thread_spawner())
        : m_states(std::move(states)), m_autostart(std::move(autostart)), m_spawner(std::move(spawner)) {}

    [[nodiscard]] StateRegistry& states() const { return *m_states; }
    [[nodiscard]] platform::Autostart& autostart() const { return *m_autostart; }
    /// Starts `task` on the task runtime.
    void spawn(std::function<void()> task) const { m_spawner(std::move(task)); }

private:
    std::shared_ptr<StateRegistry> m_states;
    std::shared_ptr<platform::Autostart> m_autostart;
    Spawner m_spawner;
};

} // namespace velmora::framework
