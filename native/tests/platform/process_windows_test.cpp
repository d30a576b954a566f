#include "platform/process.h"

#include "platform/fs.h"
#include "sources/discovery.h"
#include "support/temp_dir.h"
#include "text/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The child process on CreateProcessW, run against the stand-in for wsl.exe found through PATH.
namespace velmora::platform {
namespace {

const std::filesystem::path standin_folder = path_from_text(VELMORA_WSL_STANDIN_DIR);

/// PATH holding the stand-in's folder first, for the test's duration.
class StandinOnPath : public ::testing::Test {
protected:
    test::ScopedEnv path{"PATH", (path_text(standin_folder) + ";C:\\windows\\system32;C:\\windows").c_str()};

    static std::string run(const std::vector<std::string>& args) {
        auto output = run_process("wsl.exe", args);
        EXPECT_TRUE(output.has_value()) << output.error();
        return output.value_or("");
    }
};

TEST_F(StandinOnPath, ListsTheDistributionsInUtf16WhichTheDiscoveryDecodes) {
    const auto output = sources::run_wsl({"-l", "-q"}, run_process);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->size() % 2, 0u);
    EXPECT_EQ(sources::wsl_distro_lines(text::utf16le_lossy(*output)),
              (std::vector<std::string>{"Ubuntu-22.04", "Debian", "\xc3\x89t\xc3\xa9"}));
}

TEST_F(StandinOnPath, RunsWithoutAConsoleWindowAndAnEmptyStandardInput) {
    EXPECT_EQ(run({"--console"}), "no console");
    EXPECT_EQ(run({"--stdin"}), "empty");
}

TEST_F(StandinOnPath, PassesEachArgumentAsOne) {
    EXPECT_EQ(
        run({"--args", "-d", "Ubuntu 22.04", "", "say \"hi\"", "C:\\dir\\", "back\\\"slash", "\xc3\xa9t\xc3\xa9"}),
        "[-d][Ubuntu 22.04][][say \"hi\"][C:\\dir\\][back\\\"slash][\xc3\xa9t\xc3\xa9]");
    EXPECT_EQ(run({"--args", "sh", "-c", "ls -d /home/*/.claude/projects /root/.claude/projects 2>/dev/null"}),
              "[sh][-c][ls -d /home/*/.claude/projects /root/.claude/projects 2>/dev/null]");
}

TEST_F(StandinOnPath, ReadsBothStreamsSoALargeStandardErrorDoesNotBlock) {
    const std::string output = run({"--flood", "40"});
    EXPECT_EQ(output.size(), 40u * 65536u);
    EXPECT_EQ(output.find_first_not_of('x'), std::string::npos);
}

TEST_F(StandinOnPath, ReturnsTheOutputWhateverTheExitStatus) {
    EXPECT_EQ(run({"--exit", "3"}), "partial");
}

TEST(RunProcess, FindsTheProgramOnPathInOrder) {
    test::TempDir first;
    test::TempDir second;
    for (const auto& dir : {first.path(), second.path()}) {
        std::filesystem::copy_file(standin_folder / "wsl.exe", dir / "wsl.exe");
    }
    const std::string path = path_text(first.path()) + ";" + path_text(second.path());
    test::ScopedEnv env("PATH", path.c_str());
    auto output = run_process("wsl", {"--where"});
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_TRUE(std::filesystem::equivalent(path_from_text(*output), first / "wsl.exe")) << *output;
}

TEST(RunProcess, ProgramMissingFromPathIsAnError) {
    test::TempDir empty;
    test::ScopedEnv env("PATH", empty.path());
    auto output = run_process("wsl.exe", {"-l", "-q"});
    ASSERT_FALSE(output.has_value());
    EXPECT_NE(output.error().find("wsl.exe"), std::string::npos) << output.error();
    EXPECT_EQ(sources::run_wsl({"-l", "-q"}, run_process), std::nullopt);
}

TEST(RunProcess, AFileThatIsNoProgramIsAnError) {
    test::TempDir dir;
    test::write_file(dir / "wsl.exe", "not a program");
    test::ScopedEnv env("PATH", dir.path());
    EXPECT_FALSE(run_process("wsl.exe", {}).has_value());
}

} // namespace
} // namespace velmora::platform
