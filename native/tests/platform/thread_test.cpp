/*
 * Tests run_on_thread_with_stack on POSIX. The work runs on a thread other than the caller's, and
 * that thread gets at least the stack size asked for. A 1-byte stack is refused and the work never
 * runs. The captured values are read after the call returns.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

namespace velmora::platform {
namespace {

TEST(ThreadWithStack, RunsTheWorkOnAnotherThreadWithTheStackAskedForAndWaits) {
    std::thread::id worker;
    std::size_t stack = 0;
    ASSERT_TRUE(run_on_thread_with_stack(8 * 1024 * 1024, [&] {
        worker = std::this_thread::get_id();
        pthread_attr_t attributes;
        // pthread_getattr_np reads the attributes of the running thread, including its real stack
        // size, which may be rounded up from the request, hence the at-least check below.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    }));
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(ThreadWithStack, RefusesAStackBelowTheSystemMinimum) {
    bool ran = false;
    EXPECT_FALSE(run_on_thread_with_stack(1, [&] { ran = true; }));
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace velmora::platform
