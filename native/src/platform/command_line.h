#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

/// `argument` written for a Windows command line so that the usual reading of one (CommandLineToArgvW, the C
/// runtime's) gives it back as one argument: unchanged when it is not empty and holds no blank, tab, line break or
/// double quote; otherwise in double quotes, with each quote escaped by a backslash and the backslashes before a
/// quote, or before the closing quote, doubled.
[[nodiscard]] std::string quote_command_line_argument(std::string_view argument);

/// `program` and `arguments` as one Windows command line, each quoted as above and separated by one blank.
[[nodiscard]] std::string command_line(std::string_view program, const std::vector<std::string>& arguments);

} // namespace velmora::platform
