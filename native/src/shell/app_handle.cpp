/*
 * Builds the application handle, putting a default in place of each facility the parts leave null:
 * a new state registry, an autostart that does nothing, detached threads, the headless shell and
 * no notifier.
 */
#include "shell/app_handle.h"

#include <thread>

namespace velmora::shell {
namespace {

/// Start at log-on where the program has no registration to make.
class NoAutostart final : public platform::Autostart {
public:
    // Both operations report success without registering anything.
    std::expected<void, std::string> enable() override { return {}; }
    std::expected<void, std::string> disable() override { return {}; }
};

} // namespace

Spawner thread_spawner() {
    // The thread is detached at once, so nothing joins it or waits for the task to finish.
    return [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
}

AppHandle::AppHandle(AppParts parts)
    : m_states(parts.states ? std::move(parts.states) : std::make_shared<StateRegistry>()),
      m_autostart(parts.autostart ? std::move(parts.autostart) : std::make_shared<NoAutostart>()),
      m_spawner(parts.spawner ? std::move(parts.spawner) : thread_spawner()),
      m_shell(parts.shell ? std::move(parts.shell) : headless_shell()),
      m_notifier(parts.notifier ? std::move(parts.notifier) : no_notifier()) {}

// Shell and notifier are passed as null, so this form always gets the headless shell and no
// notifier.
AppHandle::AppHandle(std::shared_ptr<StateRegistry> states, std::shared_ptr<platform::Autostart> autostart,
                     Spawner spawner)
    : AppHandle(AppParts{std::move(states), std::move(autostart), std::move(spawner), nullptr, nullptr}) {}

} // namespace velmora::shell
