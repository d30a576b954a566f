#pragma once

namespace velmora {

/// The program's entry: assembles the application (start at log-on, notifications, the IPC handler, the window
/// events, the start-up hook), builds its configuration on a thread of its own and runs the event loop. Never
/// returns: the process ends with the loop's exit code, or on a fatal error.
[[noreturn]] void run();

} // namespace velmora
