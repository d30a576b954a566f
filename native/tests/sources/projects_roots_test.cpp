#include "sources/discovery.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace velmora::sources {
namespace {

namespace fs = std::filesystem;

// Each test runs in a process of its own, so the first call below is the first of the process.
TEST(ProjectsRoots, IsBuiltOnceAndNeverRefreshed) {
    test::TempDir dir;
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "early");
    const std::string variable = (dir / "early").string() + ";" + (dir / "late").string();
    const std::string home = (dir / "home").string();
    test::ScopedEnv env_var("VELMORA_PROJECTS_DIR", variable.c_str());
    test::ScopedEnv env_home("HOME", home.c_str());
    test::ScopedEnv env_path("PATH", dir.path().c_str());

    std::vector<std::vector<fs::path>> seen(4);
    std::vector<std::thread> callers;
    for (auto& result : seen) {
        callers.emplace_back([&result] { result = projects_roots(); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    const std::vector<fs::path> expected = {dir / "early"};
    for (const auto& result : seen) {
        EXPECT_EQ(result, expected);
    }

    fs::create_directories(dir / "late");
    fs::create_directories(dir / "home" / ".claude" / "projects");
    EXPECT_EQ(projects_roots(), expected);
}

} // namespace
} // namespace velmora::sources
