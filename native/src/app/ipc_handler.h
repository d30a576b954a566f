#pragma once

#include "ipc/dispatch.h"
#include "shell/ipc_call.h"

namespace velmora {

/// Hands one page call to `dispatch_command` with `environment`, the application's store (the state named "db"),
/// its start-at-log-on facility and its task runtime; the command's answer goes to the call's reply. False, and
/// the call left unanswered, when the name is no command.
bool dispatch_call(shell::Call call, const CommandEnvironment& environment);

/// The application's IPC call handler: `dispatch_call` with the running system's environment, in which
/// `get_real_limits` asks the web service over the HTTPS client. Main thread.
bool handle_invoke(shell::Call call);

} // namespace velmora
