#pragma once

#include <string>
#include <vector>

namespace velmora::platform {

/// The program's arguments after its name, as UTF-8. On Windows they are read from the wide command line: the
/// `argv` of `main` is in the ANSI code page there, which cannot hold every path.
[[nodiscard]] std::vector<std::string> program_arguments(int argc, char** argv);

/// Makes standard output and standard error carry bytes as written: on Windows the C runtime would otherwise put
/// "\r" before each "\n". Nothing to do on Linux.
void use_binary_standard_streams();

} // namespace velmora::platform
