#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

/// The start-at-log-on registration of the program for the current user.
class Autostart {
public:
    virtual ~Autostart() = default;

    /// Registers the program to start at log-on with its launch arguments.
    [[nodiscard]] virtual std::expected<void, std::string> enable() = 0;
    /// Removes the registration; an absent registration is not an error.
    [[nodiscard]] virtual std::expected<void, std::string> disable() = 0;
    /// Whether the registration is in place.
    [[nodiscard]] virtual std::expected<bool, std::string> is_enabled() {
        return std::unexpected(std::string("cannot tell whether start at log-on is enabled"));
    }
};

/// The registration of this user's session that starts `executable` (the running executable when none is given)
/// with `launch_arguments`.
/// On Linux: the desktop entry `Velmora.desktop` in `$XDG_CONFIG_HOME/autostart` (default `~/.config/autostart`),
/// the folder resolved at each call. On Windows: the value `Velmora` of the current user's
/// `Software\Microsoft\Windows\CurrentVersion\Run` key, holding the quoted executable and the arguments; enabling
/// also approves it under `...\Explorer\StartupApproved\Run` when that key exists, and an entry switched off there
/// (in the Task Manager) counts as not enabled.
[[nodiscard]] std::unique_ptr<Autostart> user_autostart(std::optional<std::filesystem::path> executable = std::nullopt,
                                                        std::vector<std::string> launch_arguments = {"--autostarted"});

} // namespace velmora::platform
