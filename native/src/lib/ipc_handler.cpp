/*
 * Passes IPC calls to the command dispatcher with one system environment.
 */
#include "lib/ipc_handler.h"

#include "claude_api/usage_client.h"
#include "claude_api/web_service.h"
#include "commands/dispatch.h"

#include <string>

namespace velmora {

bool handle_invoke(framework::Call call) {
    // A function-local static: built on the first call, reused after.
    static const CommandEnvironment environment =
        CommandEnvironment::system(claude_api::https_usage_request(std::string(claude_api::kServiceOrigin)));
    return dispatch_command(std::move(call), environment);
}

} // namespace velmora
