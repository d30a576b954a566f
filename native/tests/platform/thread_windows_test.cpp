/*
 * Windows form of the stack test: the work runs off the calling thread, and its reserved stack
 * spans at least the 8 MiB asked for.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

namespace velmora::platform {
namespace {

TEST(ThreadWithStack, RunsTheWorkOnAnotherThreadWithTheStackAskedForAndWaits) {
    std::thread::id worker;
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    ASSERT_TRUE(run_on_thread_with_stack(8 * 1024 * 1024, [&] {
        worker = std::this_thread::get_id();
        GetCurrentThreadStackLimits(&low, &high);
    }));
    EXPECT_NE(worker, std::this_thread::get_id());
    // The two limits bound the whole reserved stack, not just its committed part.
    EXPECT_GE(high - low, 8u * 1024 * 1024);
}

} // namespace
} // namespace velmora::platform
