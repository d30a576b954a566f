#include "app/ipc_handler.h"

#include "app/tooltip.h"

#include "web_service/usage_client.h"
#include "web_service/web_service.h"

#include <string>
#include <utility>

namespace velmora {
namespace {

/// `dispatch_call`, with the command's answer given to `answer` instead of the call's reply.
bool dispatch_call_to(shell::Call call, const CommandEnvironment& environment, AnswerSink answer) {
    const shell::AppHandle& app = call.app();
    CommandState state;
    state.db = [&call] { return call.state<DbState>("db"); };
    state.autostart = &app.autostart();
    state.spawn = [&app](std::function<void()> task) { app.spawn(std::move(task)); };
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

} // namespace

bool dispatch_call(shell::Call call, const CommandEnvironment& environment) {
    shell::Reply reply = call.reply();
    const AnswerSink answer = [reply](CommandAnswer result) mutable { reply.send(std::move(result)); };
    return dispatch_call_to(std::move(call), environment, answer);
}

CommandEnvironment system_command_environment() {
    return CommandEnvironment::system(web_service::https_usage_request(std::string(web_service::kServiceOrigin)));
}

IpcHandler::IpcHandler(CommandEnvironment environment) : m_environment(std::move(environment)) {}

bool IpcHandler::handle_invoke(shell::Call call) {
    const std::string& name = call.command();
    if (!is_command_name(name)) {
        return false;
    }
    if (name == "set_pinned") {
        pin_at_once(std::move(call));
        return true;
    }
    SerialWorker& worker = name == "trigger_rescan" ? m_rescans : m_commands;
    worker.post([this, call = std::move(call)]() mutable { dispatch_call(std::move(call), m_environment); });
    return true;
}

void IpcHandler::post_rescan(SerialWorker::Task task) {
    m_rescans.post(std::move(task));
}

void IpcHandler::pin_at_once(shell::Call call) {
    shell::Reply reply = call.reply();
    const AnswerSink answer = [this, reply](CommandAnswer result) {
        m_commands.post([reply, result = std::move(result)]() mutable { reply.send(std::move(result)); });
    };
    dispatch_call_to(std::move(call), m_environment, answer);
}

} // namespace velmora
