#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velmora::platform {

/// The start-at-log-on registration of the program for the current user.
class Autostart {
public:
    virtual ~Autostart() = default;

    /// Registers the program to start at log-on with the argument "--autostarted".
    [[nodiscard]] virtual std::expected<void, std::string> enable() = 0;
    /// Removes the registration; an absent registration is not an error.
    [[nodiscard]] virtual std::expected<void, std::string> disable() = 0;
};

/// The registration of this user's session that starts `executable`, or the running executable when none is given.
/// On Linux: the desktop entry `Velmora.desktop` in `$XDG_CONFIG_HOME/autostart` (default `~/.config/autostart`),
/// the folder resolved at each call.
[[nodiscard]] std::unique_ptr<Autostart> user_autostart(std::optional<std::filesystem::path> executable = std::nullopt);

} // namespace velmora::platform
