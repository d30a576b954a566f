/*
 * Sends "usage-updated" with a decimal count as its payload, to the window main or to every
 * listener; emit_usage_updated sends 0 to main.
 */
#include "app/usage_updated.h"

#include <string>

namespace velmora {

shell::Status emit_usage_updated(const shell::AppHandle& app) {
    return emit_usage_updated_count(app, 0, UsageAddress::main_window);
}

shell::Status emit_usage_updated_count(const shell::AppHandle& app, std::uint64_t count, UsageAddress address) {
    std::string payload = std::to_string(count);
    if (address == UsageAddress::all_listeners) {
        return app.emit_all(usage_updated_event, std::move(payload));
    }
    return app.emit_to("main", usage_updated_event, std::move(payload));
}

} // namespace velmora
