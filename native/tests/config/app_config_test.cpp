/*
 * Checks the application context built from the embedded configuration and page: product identity
 * and version, the content security policy, the single main window, the bundle and window icons,
 * the page's asset references and the main window's command permissions. Malformed configurations
 * are made by replacing one snippet of the real configuration text, and each must fail with an
 * error that names the bad entry.
 */
#include "config/app_config.h"

#include "config/embedded_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace velmora {
namespace {

// A failed build is reported with its error text.
shell::AppContext real_context() {
    auto context = build_app_context(config::embedded_page());
    EXPECT_TRUE(context) << context.error();
    return std::move(*context);
}

TEST(AppConfig, IdentityAndPackage) {
    const shell::AppContext context = real_context();
    EXPECT_EQ(context.package.product_name, "Velmora");
    EXPECT_EQ(context.package.version, (shell::SemanticVersion{0, 1, 2}));
    EXPECT_EQ(context.identifier, "com.quimbel.velmora");
    EXPECT_EQ(context.dev_url, "http://localhost:1420");
    ASSERT_TRUE(context.csp);
    // Scripts only from the page's own files: no inline script, no eval, nothing from elsewhere.
    EXPECT_NE(context.csp->find("script-src 'self';"), std::string::npos) << *context.csp;
    EXPECT_NE(context.csp->find("default-src 'self'"), std::string::npos) << *context.csp;
    EXPECT_EQ(context.csp->find("unsafe-eval"), std::string::npos) << *context.csp;
}

TEST(AppConfig, OneHiddenFramelessFixedWindow) {
    const shell::AppContext context = real_context();
    ASSERT_EQ(context.windows.size(), 1u);
    // A fixed 380 by 500 window that starts hidden and has no frame.
    const shell::WindowConfig& main = context.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Velmora");
    EXPECT_EQ(main.width, 380.0);
    EXPECT_EQ(main.height, 500.0);
    EXPECT_FALSE(main.resizable);
    EXPECT_FALSE(main.visible);
    EXPECT_FALSE(main.decorations);
}

TEST(AppConfig, IconsExistAndTheWindowIconIsSixteenSquare) {
    const shell::AppContext context = real_context();
    EXPECT_EQ(context.bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    for (const std::string& icon : context.bundle_icons) {
        // Icon paths are relative to the native source folder and must exist there as regular
        // files.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(VELMORA_NATIVE_DIR) / icon)) << icon;
    }
    EXPECT_EQ(context.default_window_icon.width, 16u);
    EXPECT_EQ(context.default_window_icon.height, 16u);
    // 16 by 16 pixels at 4 bytes each is 1024 bytes.
    ASSERT_EQ(context.default_window_icon.rgba.size(), 1024u);
    // The corners are transparent (rounded), the centre is opaque.
    EXPECT_EQ(context.default_window_icon.rgba[3], 0);
    // (8 * 16 + 8) * 4 + 3 = 547, the alpha byte of the pixel at row 8, column 8.
    EXPECT_EQ(context.default_window_icon.rgba[(8 * 16 + 8) * 4 + 3], 255);
}

TEST(AppConfig, ThePageDocumentRefersToTheEmbeddedAssets) {
    const shell::AppContext context = real_context();
    auto index = context.assets.load("/index.html");
    ASSERT_TRUE(index) << index.error();
    // Group 1 captures the path of each src or href value that starts with /assets/.
    const std::regex reference(R"#((?:src|href)="(/assets/[^"]+)")#");
    int references = 0;
    for (auto it = std::sregex_iterator(index->begin(), index->end(), reference); it != std::sregex_iterator(); ++it) {
        const std::string key = (*it)[1];
        EXPECT_TRUE(context.assets.load(key)) << key;
        ++references;
    }
    // At least two references, so a page stripped of its assets fails.
    EXPECT_GE(references, 2) << *index;
}

struct PermissionCase {
    const char* window;
    const char* command;
    bool allowed;
};

std::ostream& operator<<(std::ostream& out, const PermissionCase& c) {
    return out << c.window << " " << c.command;
}

class Permissions : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(Permissions, MainWindowCapability) {
    // Static, so the context is built once and shared by all parameters.
    static const shell::AppContext context = real_context();
    // The cases include a command with a trailing space and one without the "plugin:" prefix, both
    // of which must not match, and a window other than "main", which holds nothing.
    EXPECT_EQ(context.allows(GetParam().window, GetParam().command), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Permissions,
    ::testing::Values(
        // what the page uses
        PermissionCase{"main", "plugin:event|listen", true}, PermissionCase{"main", "plugin:event|unlisten", true},
        PermissionCase{"main", "plugin:window|start_dragging", true},
        PermissionCase{"main", "plugin:window|toggle_maximize", true},
        // the other offered groups
        PermissionCase{"main", "plugin:window|hide", true}, PermissionCase{"main", "plugin:window|set_position", true},
        PermissionCase{"main", "plugin:window|outer_size", true}, PermissionCase{"main", "plugin:app|version", true},
        PermissionCase{"main", "plugin:autostart|is_enabled", true},
        PermissionCase{"main", "plugin:notification|notify", true},
        // outside the set
        PermissionCase{"main", "plugin:window|set_size", false}, PermissionCase{"main", "plugin:window|create", false},
        PermissionCase{"main", "plugin:webview|create_webview_window", false},
        PermissionCase{"main", "plugin:tray|new", false}, PermissionCase{"main", "plugin:menu|new", false},
        PermissionCase{"main", "plugin:path|resolve_directory", false},
        PermissionCase{"main", "plugin:notification|cancel", false},
        PermissionCase{"main", "plugin:window|hide ", false}, PermissionCase{"main", "window|hide", false},
        // another window holds nothing
        PermissionCase{"other", "plugin:window|hide", false}));

TEST(AppConfig, FrameworkCommandNames) {
    const auto hide = shell::parse_framework_command("plugin:window|hide");
    ASSERT_TRUE(hide);
    EXPECT_EQ(hide->group, "window");
    EXPECT_EQ(hide->name, "hide");
    // Refused: a plain command name, no bar, an empty group, an empty name and a missing prefix.
    for (const char* name : {"get_stats_today", "plugin:window", "plugin:|hide", "plugin:window|", "window|hide"}) {
        EXPECT_FALSE(shell::parse_framework_command(name)) << name;
    }
}

struct MalformedCase {
    const char* name;
    const char* from;
    const char* to;
    const char* message_part;
};

std::ostream& operator<<(std::ostream& out, const MalformedCase& c) {
    return out << c.name;
}

class MalformedConfiguration : public ::testing::TestWithParam<MalformedCase> {};

// Each case names its instance by its name, through the last argument of the instantiation.
TEST_P(MalformedConfiguration, FailsWithTheEntryNamed) {
    std::string text(config::configuration_text());
    const auto at = text.find(GetParam().from);
    ASSERT_NE(at, std::string::npos);
    // Only the first occurrence of the snippet is replaced.
    text.replace(at, std::string_view(GetParam().from).size(), GetParam().to);
    // Built with the real default icon, so only the altered text can cause the failure.
    const auto context = build_app_context(text, config::default_window_icon_rgba(), {});
    ASSERT_FALSE(context);
    EXPECT_NE(context.error().find(GetParam().message_part), std::string::npos) << context.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedConfiguration,
    ::testing::Values(MalformedCase{"version", R"("version": "0.1.2")", R"("version": "0.1")", "version"},
                      MalformedCase{"dev_url", "http://localhost:1420", "http://localhost:port", "development"},
                      MalformedCase{"label", R"("label": "main")", R"("label": "ma in")", "window label"},
                      MalformedCase{"not_json", "{", "[", "configuration"}),
    [](const testing::TestParamInfo<MalformedCase>& tested) { return std::string(tested.param.name); });

TEST(AppConfig, RefusesAnIconOfAnotherSize) {
    // 16 * 15 * 4 = 960 bytes, one row short of the 1024 that a 16 by 16 icon takes.
    const std::vector<std::uint8_t> small(16 * 15 * 4, 0);
    EXPECT_FALSE(build_app_context(config::configuration_text(), small, {}));
}

} // namespace
} // namespace velmora
