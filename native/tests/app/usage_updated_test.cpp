/*
 * Tests the two usage notifications. emit_usage_updated sends "0" to the main window.
 * emit_usage_updated_count sends its count as a JSON integer, either to the main window or, with
 * an empty target, to every listener. Both return the shell's failure as their own status.
 */
#include "app/usage_updated.h"

#include "support/fake_app.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace velmora {
namespace {

using test::EmittedEvent;
using test::FakeApp;

TEST(EmitUsageUpdated, SendsZeroToTheMainWindow) {
    FakeApp fake;
    EXPECT_TRUE(emit_usage_updated(fake.app));
    EXPECT_EQ(fake.shell->events(), (std::vector<EmittedEvent>{{"main", "usage-updated", "0"}}));
}

TEST(EmitUsageUpdatedCount, SendsTheCountAsAJsonIntegerToItsAddress) {
    const struct {
        std::uint64_t count;
        UsageAddress address;
        EmittedEvent sent;
    } cases[] = {
        {5, UsageAddress::all_listeners, {"", "usage-updated", "5"}},
        {3, UsageAddress::main_window, {"main", "usage-updated", "3"}},
        {std::numeric_limits<std::uint64_t>::max(),
         UsageAddress::all_listeners,
         {"", "usage-updated", "18446744073709551615"}},
    };
    // The last case, the largest 64-bit count, must come out in full digits, with no rounding or
    // wrap.
    for (const auto& c : cases) {
        FakeApp fake;
        EXPECT_TRUE(emit_usage_updated_count(fake.app, c.count, c.address));
        EXPECT_EQ(fake.shell->events(), std::vector<EmittedEvent>{c.sent}) << c.count;
    }
}

TEST(EmitUsageUpdated, ReturnsTheEmissionsError) {
    // Each emit path fails with its own message, so the results show that the plain call goes
    // through emit_to and the all-listeners count goes through emit_all.
    struct FailingEmitter final : test::StubShell {
        shell::Status emit_to(std::string_view, std::string_view, std::string) override {
            return std::unexpected(std::string("window gone"));
        }
        shell::Status emit_all(std::string_view, std::string) override {
            return std::unexpected(std::string("no listener"));
        }
    };
    const shell::AppHandle app = test::app_on(std::make_shared<FailingEmitter>());
    EXPECT_EQ(emit_usage_updated(app), shell::Status(std::unexpected(std::string("window gone"))));
    EXPECT_EQ(emit_usage_updated_count(app, 2, UsageAddress::all_listeners),
              shell::Status(std::unexpected(std::string("no listener"))));
}

} // namespace
} // namespace velmora
