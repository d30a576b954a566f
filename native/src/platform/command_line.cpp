/*
 * Quotes arguments for a Windows command line, and joins a program and its arguments with single
 * blanks, each part quoted the same way.
 */
#include "platform/command_line.h"

namespace velmora::platform {

std::string quote_command_line_argument(std::string_view argument) {
    // An empty argument never takes this path, so it becomes "" and still counts as one argument.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them; then each one needs a backslash of its own.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string command_line(std::string_view program, const std::vector<std::string>& arguments) {
    std::string line = quote_command_line_argument(program);
    for (const std::string& argument : arguments) {
        line.push_back(' ');
        line += quote_command_line_argument(argument);
    }
    return line;
}

} // namespace velmora::platform
