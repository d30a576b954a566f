/*
 * Checks that the permission set built from the embedded page configuration agrees with the
 * framework commands the shell carries out: every listed command parses and is offered, while
 * commands of groups the shell does not provide parse but are not offered.
 */
#include "shell/qt/framework_commands.h"

#include "config/app_config.h"
#include "config/embedded_files.h"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(FrameworkCommands, EveryCommandOfThePermissionSetIsCarriedOut) {
    const auto context = build_app_context(config::embedded_page());
    ASSERT_TRUE(context) << context.error();
    std::size_t commands = 0;
    for (const Capability& capability : context->capabilities) {
        for (const std::string& name : capability.commands) {
            const auto command = parse_framework_command(name);
            ASSERT_TRUE(command) << name;
            EXPECT_TRUE(offers_framework_command(*command)) << name;
            ++commands;
        }
    }
    // A nonzero count keeps the test from passing on an empty permission set.
    EXPECT_GT(commands, 0u);
}

TEST(FrameworkCommands, GroupsThatMeanNothingHereAreNotOffered) {
    for (const char* name : {"plugin:tray|new", "plugin:menu|new", "plugin:image|from_bytes", "plugin:path|join",
                             "plugin:resources|close", "plugin:webview|get_all_webviews", "plugin:window|set_size"}) {
        const auto command = parse_framework_command(name);
        ASSERT_TRUE(command) << name;
        EXPECT_FALSE(offers_framework_command(*command)) << name;
    }
}

} // namespace
} // namespace velmora::shell
