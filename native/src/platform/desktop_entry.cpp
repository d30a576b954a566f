/*
 * Renders the start-at-log-on desktop entry, quoting the executable and each argument for Exec in
 * two passes: shell-like quoting with field codes escaped, then the string escapes every entry
 * value takes.
 */
#include "platform/desktop_entry.h"

namespace velmora::platform {
namespace {

constexpr std::string_view reserved_characters = " \t\n\"'\\><~|&;$*?#()`";

/// The value-level escapes every string of a desktop entry takes, applied after the `Exec` quoting.
void append_string_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out.push_back(c);
        }
    }
}

} // namespace

std::string desktop_entry_exec_program(std::string_view path) {
    // One reserved character quotes the whole path: /opt/My App/velmora becomes "/opt/My
    // App/velmora", while /opt/velmora/50% stays unquoted as /opt/velmora/50%%.
    const bool quoted = path.find_first_of(reserved_characters) != std::string_view::npos;
    std::string argument;
    if (quoted) {
        argument.push_back('"');
    }
    for (const char c : path) {
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            argument.push_back('\\');
        }
        if (c == '%') {
            argument.push_back('%'); // a lone % would start a field code
        }
        argument.push_back(c);
    }
    if (quoted) {
        argument.push_back('"');
    }
    std::string value;
    // The path a\b is quoted as "a\\b" by the first pass and ends with four backslashes after this
    // one.
    append_string_escaped(value, argument);
    return value;
}

std::string autostart_desktop_entry(std::string_view executable, const std::vector<std::string>& arguments) {
    // Each argument takes the same quoting as the program, after one blank.
    std::string text = "[Desktop Entry]\nType=Application\nName=Velmora\nExec=";
    text += desktop_entry_exec_program(executable);
    for (const std::string& argument : arguments) {
        text += ' ';
        text += desktop_entry_exec_program(argument);
    }
    text += '\n';
    return text;
}

} // namespace velmora::platform
