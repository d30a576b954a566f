#include "sources/discovery.h"

#include "platform/fs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace velmora::sources {
namespace {

namespace fs = std::filesystem;

// Each test runs in a process of its own, so the first call below is the first of the process.
TEST(ProjectsRoots, IsBuiltOnceAndChangedOnlyByARefresh) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "the profile there is Windows' known folder, not HOME (tests/windows imports under it)";
    }
    test::TempDir dir;
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "early");
    const std::string variable = (dir / "early").string() + ";" + (dir / "late").string();
    const std::string home = (dir / "home").string();
    test::ScopedEnv env_var("VELMORA_PROJECTS_DIR", variable.c_str());
    test::ScopedEnv env_home("HOME", home.c_str());
    test::ScopedEnv env_path("PATH", dir.path().c_str());
    test::ScopedEnv claude("CLAUDE_CONFIG_DIR", nullptr);
    test::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);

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

    const std::vector<fs::path> refreshed = {dir / "early", dir / "home" / ".claude" / "projects", dir / "late"};
    EXPECT_EQ(refresh_local_projects_roots(), refreshed);
    EXPECT_EQ(projects_roots(), refreshed);

    fs::create_directories(dir / "home" / ".config" / "claude" / "projects");
    const std::vector<fs::path> rediscovered = {dir / "early", dir / "home" / ".claude" / "projects",
                                                dir / "home" / ".config" / "claude" / "projects", dir / "late"};
    EXPECT_EQ(rediscover_projects_roots(), rediscovered);
    EXPECT_EQ(projects_roots(), rediscovered);
}

} // namespace
} // namespace velmora::sources
