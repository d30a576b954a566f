#pragma once

#include "shell/embedded_assets.h"
#include "shell/shell.h"

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

/// A version as major.minor.patch.
struct SemanticVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;

    /// "0.1.2", or an error for any other form (pre-release and build suffixes are not used here).
    [[nodiscard]] static std::expected<SemanticVersion, std::string> parse(std::string_view text);
    [[nodiscard]] std::string text() const;
    bool operator==(const SemanticVersion&) const = default;
};

/// Who the application is.
struct PackageInfo {
    std::string product_name;
    SemanticVersion version;
};

/// One window the framework creates at start-up. Sizes in logical pixels.
struct WindowConfig {
    std::string label;
    /// An address relative to the page's root ("index.html").
    std::string url;
    std::string title;
    double width = 800.0;
    double height = 600.0;
    bool resizable = true;
    bool visible = true;
    bool decorations = true;
};

/// A permission set: the framework commands ("plugin:GROUP|NAME") the pages of the named windows may call.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::set<std::string, std::less<>> commands;

    /// Whether the page of window `window` may call `command`.
    [[nodiscard]] bool allows(std::string_view window, std::string_view command) const;
};

/// The application configuration the framework is built from; fixed when the program is built.
struct AppContext {
    PackageInfo package;
    std::string identifier;
    std::vector<WindowConfig> windows;
    /// The development server used instead of the embedded page in development builds.
    std::string dev_url;
    std::vector<std::string> bundle_icons;
    RgbaIcon default_window_icon;
    std::vector<Capability> capabilities;
    /// The page's content-security policy; none when unset.
    std::optional<std::string> csp;
    EmbeddedAssets assets;

    /// Whether some permission set lets window `window` call the framework command `command`.
    [[nodiscard]] bool allows(std::string_view window, std::string_view command) const;
};

/// A framework command's name split into its group and its name ("plugin:window|hide" → window, hide); none for a
/// name of another form.
struct FrameworkCommand {
    std::string_view group;
    std::string_view name;
};
[[nodiscard]] std::optional<FrameworkCommand> parse_framework_command(std::string_view command);

} // namespace velmora::shell
