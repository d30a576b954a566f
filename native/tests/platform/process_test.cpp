#include "platform/process.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::platform {
namespace {

std::string run_shell(const std::string& script, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-c", script, "sh"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto output = run_process("sh", args);
    EXPECT_TRUE(output.has_value()) << output.error();
    return output.value_or("");
}

TEST(RunProcess, CapturesStandardOutputButNotStandardError) {
    EXPECT_EQ(run_shell("printf 'out\\n'; printf 'err\\n' >&2; printf 'more'"), "out\nmore");
}

TEST(RunProcess, PassesEachArgumentAsOne) {
    EXPECT_EQ(run_shell("printf '[%s]' \"$@\"", {"a b", "", "c\"d", "e\\f"}), "[a b][][c\"d][e\\f]");
}

TEST(RunProcess, ReturnsTheOutputWhateverTheExitStatus) {
    EXPECT_EQ(run_shell("printf 'partial'; exit 3"), "partial");
    EXPECT_EQ(run_shell("kill -9 $$"), "");
}

TEST(RunProcess, StandardInputIsEmpty) {
    EXPECT_EQ(run_shell("cat; printf end"), "end");
    EXPECT_EQ(run_shell("readlink /proc/self/fd/0"), "/dev/null\n");
}

TEST(RunProcess, ReadsBothStreamsSoALargeStandardErrorDoesNotBlock) {
    // Far more than a pipe holds, on each stream, interleaved.
    const std::string output =
        run_shell("i=0; while [ $i -lt 40 ]; do head -c 65536 /dev/zero >&2; head -c 65536 /dev/zero | tr '\\0' x; "
                  "i=$((i+1)); done");
    EXPECT_EQ(output.size(), 40u * 65536u);
    EXPECT_EQ(output.find_first_not_of('x'), std::string::npos);
}

TEST(RunProcess, KeepsBinaryOutputWhole) {
    EXPECT_EQ(run_shell("printf 'U\\000b\\000\\377'"), std::string("U\0b\0\xff", 5));
}

TEST(RunProcess, ProgramMissingFromPathIsAnError) {
    auto output = run_process("velmora-no-such-program", {});
    ASSERT_FALSE(output.has_value());
    EXPECT_NE(output.error().find("velmora-no-such-program"), std::string::npos);
}

TEST(RunProcess, FindsTheProgramOnPathInOrder) {
    test::TempDir first;
    test::TempDir second;
    test::write_file(first / "velmora-fake", "#!/bin/sh\nprintf first\n");
    test::write_file(second / "velmora-fake", "#!/bin/sh\nprintf second\n");
    for (const auto& dir : {first.path(), second.path()}) {
        std::filesystem::permissions(dir / "velmora-fake", std::filesystem::perms::owner_all);
    }
    const std::string path = first.path().string() + ":" + second.path().string() + ":/usr/bin:/bin";
    test::ScopedEnv env("PATH", path.c_str());
    auto output = run_process("velmora-fake", {});
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_EQ(*output, "first");
}

TEST(RunProcess, ProgramThatCannotBeExecutedIsAnError) {
    test::TempDir dir;
    test::write_file(dir / "velmora-not-executable", "#!/bin/sh\nprintf x\n");
    const std::string path = dir.path().string();
    test::ScopedEnv env("PATH", path.c_str());
    EXPECT_FALSE(run_process("velmora-not-executable", {}).has_value());
}

} // namespace
} // namespace velmora::platform
