#include "app/ipc_handler.h"

#include "app/tooltip.h"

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
    AnswerSink answer = [reply](CommandAnswer result) mutable { reply.send(std::move(result)); };
    if (call.command() == "save_settings") {
        // The tooltip shows euros at the stored rate: a saved rate shows there at once, not at the next import. The
        // sink runs once the command has released the store's lock, which the refresh takes by itself.
        answer = [send = std::move(answer), app, time = environment.time](CommandAnswer result) {
            const bool saved = result.has_value();
            send(std::move(result));
            if (auto db = app.states().state<DbState>("db"); saved && db) {
                refresh_tray_tooltip(app, *db, time);
            }
        };
    }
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
