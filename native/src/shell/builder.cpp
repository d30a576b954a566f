/*
 * Collects the facilities, handlers and hooks of an application and provides the facilities for
 * start at log-on and notifications; each setter returns the builder so that calls chain.
 */
#include "shell/builder.h"

#include "platform/autostart.h"

namespace velmora::shell {

Builder& Builder::facility(Facility facility) {
    m_facilities.push_back(std::move(facility));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    m_invoke = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    m_window_handlers.push_back(std::move(handler));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}

Builder& Builder::tray_wait(std::chrono::milliseconds limit) {
    m_tray_wait = limit;
    return *this;
}

Builder& Builder::on_second_start(SecondStartHandler handler) {
    m_second_start = std::move(handler);
    return *this;
}

// A later facility that writes the same member of `parts` overwrites what an earlier one wrote.
void Builder::initialise_facilities(AppParts& parts) const {
    for (const Facility& facility : m_facilities) {
        facility(parts);
    }
}

// The arguments are moved into the facility, which creates the user autostart each time it runs,
// with no explicit executable given.
Facility autostart_facility(std::vector<std::string> launch_arguments) {
    return [arguments = std::move(launch_arguments)](AppParts& parts) {
        parts.autostart = platform::user_autostart(std::nullopt, arguments);
    };
}

// `make` runs when the facility is initialised, not when it is registered.
Facility notification_facility(std::function<std::shared_ptr<Notifier>()> make) {
    return [make = std::move(make)](AppParts& parts) { parts.notifier = make(); };
}

} // namespace velmora::shell
