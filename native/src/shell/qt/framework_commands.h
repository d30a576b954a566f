#pragma once

#include "shell/app_context.h"
#include "shell/app_handle.h"
#include "shell/ipc_call.h"

#include <string_view>

namespace velmora::shell {

class IpcBridge;
class QtWindow;

/// What a framework command called by a window's page acts on.
struct CommandScope {
    const AppContext& context;
    const AppHandle& app;
    QtWindow& window;
    IpcBridge& bridge;
};

/// Runs the framework command `command` ("plugin:GROUP|NAME", already allowed for the window) with its JSON
/// arguments, on the main thread; its answer.
[[nodiscard]] Answer run_framework_command(FrameworkCommand command, std::string_view arguments,
                                           const CommandScope& scope);

/// Whether this framework carries out `command` at all (a command outside this list is refused even when a
/// permission set names it).
[[nodiscard]] bool offers_framework_command(FrameworkCommand command);

} // namespace velmora::shell
