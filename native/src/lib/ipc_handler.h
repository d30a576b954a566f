#pragma once

#include "framework/ipc_call.h"

namespace velmora {

/// The application's IPC call handler: moves the call into `dispatch_command` with the running system's
/// environment, in which `get_real_limits` asks the web service over the HTTPS client. Main thread.
bool handle_invoke(framework::Call call);

} // namespace velmora
