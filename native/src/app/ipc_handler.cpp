#include "app/ipc_handler.h"

#include "web_service/usage_client.h"
#include "web_service/web_service.h"

#include <string>

namespace velmora {

bool dispatch_call(shell::Call call, const CommandEnvironment& environment) {
    const shell::AppHandle& app = call.app();
    CommandState state;
    state.db = [&call] { return call.state<DbState>("db"); };
    state.autostart = &app.autostart();
    state.spawn = [&app](std::function<void()> task) { app.spawn(std::move(task)); };
    shell::Reply reply = call.reply();
    const AnswerSink answer = [reply](CommandAnswer result) mutable { reply.send(std::move(result)); };
    const shell::CallArguments& arguments = call.arguments();
    return dispatch_command(call.command(), CommandArguments{arguments.text, arguments.bytes_payload}, state,
                            environment, answer);
}

bool handle_invoke(shell::Call call) {
    static const CommandEnvironment environment =
        CommandEnvironment::system(web_service::https_usage_request(std::string(web_service::kServiceOrigin)));
    return dispatch_call(std::move(call), environment);
}

} // namespace velmora
