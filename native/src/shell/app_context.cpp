/*
 * Parses and prints major.minor.patch versions, answers whether a window may call a framework
 * command, and splits framework command names into group and name.
 */
#include "shell/app_context.h"

#include <algorithm>
#include <charconv>

namespace velmora::shell {
namespace {

/// One decimal component without sign or leading zero (but "0" itself).
std::optional<unsigned> version_component(std::string_view text) {
    // Rejects leading zeros such as "01"; from_chars on an unsigned value accepts no sign, and a
    // value too large for `unsigned` fails as out of range.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
    const auto first = text.find('.');
    const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos) {
        return std::unexpected("malformed version `" + std::string(text) + "`");
    }
    const auto major = version_component(text.substr(0, first));
    const auto minor = version_component(text.substr(first + 1, second - first - 1));
    const auto patch = version_component(text.substr(second + 1));
    if (!major || !minor || !patch) {
        return std::unexpected("malformed version `" + std::string(text) + "`");
    }
    return SemanticVersion{*major, *minor, *patch};
}

std::string SemanticVersion::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Both must hold: the window is listed in this set and the command is in its command set.
bool Capability::allows(std::string_view window, std::string_view command) const {
    return std::ranges::find(windows, window) != windows.end() && commands.contains(command);
}

// One permitting set suffices; with no capabilities every call is refused.
bool AppContext::allows(std::string_view window, std::string_view command) const {
    return std::ranges::any_of(capabilities, [&](const Capability& set) { return set.allows(window, command); });
}

// Splits at the first bar, so "plugin:a|b|c" gives group "a" and name "b|c"; an empty group or
// name is rejected, and both views point into `command`, which must outlive the result.
std::optional<FrameworkCommand> parse_framework_command(std::string_view command) {
    constexpr std::string_view prefix = "plugin:";
    if (!command.starts_with(prefix)) {
        return std::nullopt;
    }
    command.remove_prefix(prefix.size());
    const auto bar = command.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == command.size()) {
        return std::nullopt;
    }
    return FrameworkCommand{command.substr(0, bar), command.substr(bar + 1)};
}

} // namespace velmora::shell
