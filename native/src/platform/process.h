#pragma once

#include <expected>
#include <string>
#include <vector>

namespace velmora::platform {

/// Runs `program`, looked up on `PATH` like a shell would, with `args` each passed as one argument; its standard
/// input is empty, its standard output and standard error are both read to their end, and the call waits for the
/// process to end, with no time limit. Returns the standard output whatever the exit status (standard error is
/// dropped); fails with a message when the program cannot be started, or reading its output or waiting fails.
/// Blocks the calling thread; safe to call from several threads at once.
[[nodiscard]] std::expected<std::string, std::string> run_process(const std::string& program,
                                                                  const std::vector<std::string>& args);

} // namespace velmora::platform
