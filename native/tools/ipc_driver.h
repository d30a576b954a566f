#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

namespace velmora {

/// The headless driver: `velmora-ipc [--data-dir DIR] [--api-base URL] import | rescan | COMMAND [ARGS_JSON]`.
/// Opens the store in DIR (default: the application-data folder, created when missing), then runs one import, one
/// rescan, or one IPC command through the real dispatcher with ARGS_JSON (default `{}`), waiting for a command
/// answered later. The answer goes to `out` followed by a line feed: exit status 0 on success, 1 with the error's
/// text on failure. An import prints the number of rows it changed; when some entries could not be stored, it also
/// writes to `err` one line per reason, "N entries could not be stored: REASON", and exits with status 1.
/// Bad usage writes the usage line to `err`: exit status 2. `arguments` excludes the program name.
int run_ipc_driver(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err);

} // namespace velmora
