#include "platform/thread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace velmora::platform {
namespace {

std::string name_on_a_thread(const std::string& name) {
    std::string read;
    std::thread([&] {
        set_current_thread_name(name);
        read = current_thread_name();
    }).join();
    return read;
}

TEST(ThreadName, TheSystemKeepsTheNameOfTheCallingThread) {
    EXPECT_EQ(name_on_a_thread("velmora-watcher"), "velmora-watcher");
    EXPECT_EQ(name_on_a_thread("velmora-monitor"), "velmora-monitor");
}

TEST(ThreadName, ALongNameKeepsAtLeastItsFirstCharactersWhole) {
    // "é" takes the 15th and 16th bytes: a limit of 15 bytes must not keep half of it.
    const std::string long_name = "velmora-monitoé-worker";
    const std::string read = name_on_a_thread(long_name);
    EXPECT_GE(read.size(), 14u);
    EXPECT_TRUE(long_name.starts_with(read)) << read;
    EXPECT_NE(read.size(), 15u) << read;
}

} // namespace
} // namespace velmora::platform
