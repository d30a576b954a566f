#include "platform/termination_signals.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

namespace velmora::platform {
namespace {

bool readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(TerminationSignals, EachRequestMakesTheDescriptorReadableInsteadOfEndingTheProcess) {
    auto signals = TerminationSignals::install();
    ASSERT_TRUE(signals) << signals.error();
    EXPECT_FALSE(readable(signals->fd()));
    EXPECT_FALSE(signals->take());
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        ASSERT_EQ(raise(number), 0);
        EXPECT_TRUE(readable(signals->fd())) << number;
        EXPECT_TRUE(signals->take()) << number;
        EXPECT_FALSE(readable(signals->fd())) << "every pending request is read at once";
    }
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_TRUE(signals->take());
    EXPECT_FALSE(signals->take());
}

TEST(TerminationSignals, OneInstallationPerProcessAtATime) {
    auto first = TerminationSignals::install();
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(TerminationSignals::install());
    TerminationSignals moved = std::move(*first);
    ASSERT_EQ(raise(SIGHUP), 0);
    EXPECT_TRUE(moved.take()) << "the moved-to object keeps the handlers";
}

TEST(TerminationSignals, CanBeInstalledAgainOnceTheFirstIsGone) {
    { auto first = TerminationSignals::install(); }
    auto again = TerminationSignals::install();
    ASSERT_TRUE(again) << again.error();
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_TRUE(again->take());
}

} // namespace
} // namespace velmora::platform
