/*
 * Tests the wording of limit notifications and the six-hour cooldown per key that gates them.
 * Cooldowns are checked against a ManualClock whose reader returns whatever time the test last
 * set. send_limit_notification runs against a FakeNotifier that can be told to fail. The overload
 * taking no cooldowns or clock uses cooldowns kept for the whole process.
 */
#include "app/limit_notification.h"

#include "support/fake_shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::FakeNotifier;

TEST(LimitNotification, PercentageIsWrittenWholeWithTiesToEven) {
    struct Case {
        double percentage;
        const char* text;
    };
    // Halves go to the even neighbour: 80.5 gives 80, 81.5 gives 82 and 2.5 gives 2; other values
    // round to the nearest whole, so -3.7 gives -4.
    const Case cases[] = {
        {80.5, "80"}, {81.5, "82"}, {99.6, "100"}, {134.2, "134"},     {0.0, "0"},
        {80.0, "80"}, {2.5, "2"},   {79.49, "79"}, {12345.0, "12345"}, {-3.7, "-4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(whole_percentage_text(c.percentage), c.text) << c.percentage;
    }
}

TEST(LimitNotification, Bodies) {
    EXPECT_EQ(session_notification_body(134.2), "Fenêtre session à 134% de ta limite.");
    EXPECT_EQ(week_notification_body(80.5), "Fenêtre semaine à 80% de ta limite.");
}

/// A monotonic clock the test moves by hand.
struct ManualClock {
    // Starts far from the clock's epoch, so stepping back a second stays a valid time point.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    [[nodiscard]] MonotonicClock reader() {
        // Captures this, so each call sees the latest now; the clock must outlive the readers it
        // hands out.
        return [this] { return now; };
    }
};

TEST(NotificationCooldowns, SixHoursPassAtExactly21600Seconds) {
    struct Case {
        std::chrono::seconds later;
        bool shown;
    };
    // A clock that went back a second does not end the cooldown.
    const Case cases[] = {{0s, false}, {1s, false}, {21599s, false}, {21600s, true}, {21601s, true}, {-1s, false}};
    for (const Case& c : cases) {
        NotificationCooldowns cooldowns;
        ManualClock clock;
        ASSERT_TRUE(cooldowns.claim("session", clock.reader()));
        clock.now += c.later;
        EXPECT_EQ(cooldowns.claim("session", clock.reader()), c.shown) << c.later.count();
    }
}

TEST(NotificationCooldowns, ARefusedClaimLeavesTheStoredTimeAndKeysCountApart) {
    NotificationCooldowns cooldowns;
    ManualClock clock;
    ASSERT_TRUE(cooldowns.claim("session", clock.reader()));
    clock.now += 21599s;
    EXPECT_FALSE(cooldowns.claim("session", clock.reader()));
    EXPECT_TRUE(cooldowns.claim("week", clock.reader()));
    clock.now += 1s;
    // Counted from the first notification, not from the refused attempt.
    EXPECT_TRUE(cooldowns.claim("session", clock.reader()));
    EXPECT_FALSE(cooldowns.claim("week", clock.reader()));
}

TEST(SendLimitNotification, AFailedDisplayStillStartsTheCooldown) {
    auto notifier = std::make_shared<FakeNotifier>();
    notifier->fail = true;
    const shell::AppHandle app(shell::AppParts{.notifier = notifier});
    NotificationCooldowns cooldowns;
    ManualClock clock;

    // b1 is attempted at once, b2 three hours later falls in the cooldown, and b3 six hours after
    // b1 passes; the failed first display still started the cooldown.
    send_limit_notification(app, cooldowns, clock.reader(), "session", "Limite session (5h)", "b1");
    clock.now += 3h;
    send_limit_notification(app, cooldowns, clock.reader(), "session", "Limite session (5h)", "b2");
    clock.now += 3h;
    send_limit_notification(app, cooldowns, clock.reader(), "session", "Limite session (5h)", "b3");

    const std::vector<FakeNotifier::Shown> expected = {{"Limite session (5h)", "b1"}, {"Limite session (5h)", "b3"}};
    EXPECT_EQ(notifier->shown(), expected);
}

TEST(SendLimitNotification, TheProcessCooldownsOutliveOneCall) {
    auto notifier = std::make_shared<FakeNotifier>();
    const shell::AppHandle app(shell::AppParts{.notifier = notifier});
    // A test-only key keeps these calls apart from other tests sharing the process-wide cooldowns.
    send_limit_notification(app, "process-test-key", "t", "first");
    send_limit_notification(app, "process-test-key", "t", "second");
    ASSERT_EQ(notifier->shown().size(), 1U);
    EXPECT_EQ(notifier->shown()[0].body, "first");
}

} // namespace
} // namespace velmora
