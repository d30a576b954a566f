/*
 * Sends the usage-updated event, whose payload is a row count as decimal text, to the window
 * "main" or to every listener.
 */
#include "lib/usage_updated.h"

#include <string>

namespace velmora {

framework::Status emit_usage_updated(const framework::AppHandle& app) {
    // The plain form: count 0, to "main" alone.
    return emit_usage_updated_count(app, 0, UsageAddress::main_window);
}

framework::Status emit_usage_updated_count(const framework::AppHandle& app, std::uint64_t count, UsageAddress address) {
    std::string payload = std::to_string(count);
    if (address == UsageAddress::all_listeners) {
        return app.emit_all(usage_updated_event, std::move(payload));
    }
    return app.emit_to("main", usage_updated_event, std::move(payload));
}

} // namespace velmora
