/*
 * Checks how Builder collects the shell's parts: facilities are stored and run in registration
 * order when initialise_facilities is called, window-event handlers pile up while one invoke
 * handler and one setup hook are kept, and the stock facilities fill their slots of AppParts.
 */
#include "shell/builder.h"

#include "platform/fs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::shell {
namespace {

TEST(Builder, InitialisesFacilitiesInRegistrationOrder) {
    std::vector<std::string> order;
    auto builder = Builder::default_builder();
    // Each facility only records its name, so the vector's order shows the order of
    // initialisation.
    builder.facility([&](AppParts&) { order.emplace_back("autostart"); });
    builder.facility([&](AppParts&) { order.emplace_back("notifications"); });
    AppParts parts;
    builder.initialise_facilities(parts);
    EXPECT_EQ(order, (std::vector<std::string>{"autostart", "notifications"}));
}

TEST(Builder, KeepsEveryWindowHandlerAndOneHookAndInvokeHandler) {
    auto builder = Builder::default_builder();
    EXPECT_FALSE(builder.invoke());
    EXPECT_FALSE(builder.setup_hook());
    // The registering calls return the builder, so they chain; the second window-event handler is
    // added beside the first instead of replacing it.
    builder.on_window_event([](Window&, WindowEvent&) {}).on_window_event([](Window&, WindowEvent&) {});
    builder.invoke_handler([](Call) { return false; }).setup([](const AppHandle&) -> std::expected<void, std::string> {
        return {};
    });
    EXPECT_EQ(builder.window_event_handlers().size(), 2u);
    EXPECT_TRUE(builder.invoke());
    EXPECT_TRUE(builder.setup_hook());
}

TEST(Builder, AutostartFacilityRegistersTheLaunchArguments) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "the desktop entry is the Linux form; the registry form has its own tests";
    }
    test::TempDir dir;
    // The desktop entry is written under XDG_CONFIG_HOME/autostart, so pointing that variable at
    // the temporary folder keeps the real configuration untouched.
    test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
    AppParts parts;
    autostart_facility({"--autostarted"})(parts);
    ASSERT_TRUE(parts.autostart);
    ASSERT_TRUE(parts.autostart->enable());
    const std::string entry = test::read_file(dir.path() / "autostart" / "Velmora.desktop");
    EXPECT_TRUE(entry.ends_with(" --autostarted\n")) << entry;
}

TEST(Builder, NotificationFacilityTakesTheNotifierWhenInitialised) {
    int made = 0;
    // The factory is counted to show it runs only when the facility is applied to parts, not when
    // the facility is made.
    const auto facility = notification_facility([&] {
        ++made;
        return no_notifier();
    });
    EXPECT_EQ(made, 0);
    AppParts parts;
    facility(parts);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(parts.notifier);
}

} // namespace
} // namespace velmora::shell
