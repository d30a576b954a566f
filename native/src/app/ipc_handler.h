#pragma once

#include "app/serial_worker.h"
#include "ipc/dispatch.h"
#include "shell/ipc_call.h"

namespace velmora {

/// Hands one page call to `dispatch_command` with `environment`, the application's store (the state named "db"),
/// its start-at-log-on facility and its task runtime; the command's answer goes to the call's reply. False, and
/// the call left unanswered, when the name is no command. Runs the command on the calling thread.
bool dispatch_call(shell::Call call, const CommandEnvironment& environment);

/// The running system's environment of the commands, in which `get_real_limits` asks the web service over the
/// HTTPS client.
[[nodiscard]] CommandEnvironment system_command_environment();

/// The application's IPC call handler, which keeps the commands off the main thread that hands it the calls, so
/// that the window, the tray and the page's bridge never wait for the store, a log scan or a file:
/// - every command runs on the `commands` worker, one at a time in call order, so the answers leave in call order;
/// - `trigger_rescan` and the tray's rescan item run on the `rescans` worker, one rescan at a time, so that reading
///   every log file holds up no other command; a rescan answers when it ends, as `get_real_limits` does from its
///   own task;
/// - `set_pinned` sets the pin at once, on the main thread, so that the focus rule, which runs there too, sees it
///   before any later window event; its answer takes its turn on the `commands` worker.
class IpcHandler {
public:
    /// Starts the two workers; throws `std::system_error` when a thread cannot be started.
    explicit IpcHandler(CommandEnvironment environment);
    IpcHandler(const IpcHandler&) = delete;
    IpcHandler& operator=(const IpcHandler&) = delete;

    /// Takes one call of the page. False, and the call left unanswered, when the name is no command. Main thread.
    bool handle_invoke(shell::Call call);

    /// Runs `task` on the `rescans` worker, after the rescans asked for before it. Any thread.
    void post_rescan(SerialWorker::Task task);

private:
    /// Runs `set_pinned` here and now; its answer joins the `commands` queue.
    void pin_at_once(shell::Call call);

    const CommandEnvironment m_environment;
    // Declared after the environment that their tasks read, so that they end first.
    SerialWorker m_rescans;
    SerialWorker m_commands;
};

} // namespace velmora
