#include "platform/secret.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace velmora::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

class Secret : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
    std::filesystem::path key_file = dir.path() / "config" / "com.quimbel.velmora" / "secret.key";

    std::string protect(std::string_view clear) {
        auto stored = protect_secret(clear);
        EXPECT_TRUE(stored) << (stored ? "" : stored.error());
        return stored.value_or("");
    }
};

TEST_F(Secret, OpensWhatItProtected) {
    const std::string stored = protect("sk-ant-1");
    EXPECT_TRUE(is_protected_secret(stored));
    EXPECT_EQ(stored.find("sk-ant-1"), std::string::npos);
    EXPECT_EQ(unprotect_secret(stored), "sk-ant-1");
    const auto clear = unprotect_secret("sk-ant-clear");
    ASSERT_FALSE(clear);
    EXPECT_EQ(clear.error().failure, UnprotectFailure::not_protected);
}

TEST_F(Secret, TellsALostKeyFromOneThatCannotBeReadNow) {
    const std::string stored = protect("sk-ant-2");
    const auto damaged = unprotect_secret(stored.substr(0, stored.size() - 8));
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().failure, UnprotectFailure::lost);
    struct Case {
        const char* name;
        std::function<void()> spoil;
        UnprotectFailure failure;
    };
    const Case cases[] = {
        {"key file gone", [&] { std::filesystem::remove(key_file); }, UnprotectFailure::lost},
        {"another key",
         [&] {
             std::filesystem::remove(key_file);
             test::write_file(key_file, std::string(32, 'k'));
             std::filesystem::permissions(key_file, std::filesystem::perms::owner_read);
         },
         UnprotectFailure::lost},
        {"a key of another length",
         [&] {
             std::filesystem::remove(key_file);
             test::write_file(key_file, std::string(31, 'k'));
             std::filesystem::permissions(key_file, std::filesystem::perms::owner_read);
         },
         UnprotectFailure::lost},
        {"a folder in its place",
         [&] {
             std::filesystem::remove(key_file);
             std::filesystem::create_directory(key_file);
         },
         UnprotectFailure::unavailable},
        {"readable by others",
         [&] {
             std::filesystem::remove(key_file);
             test::write_file(key_file, std::string(32, 'k'));
             std::filesystem::permissions(key_file,
                                          std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
         },
         UnprotectFailure::unavailable},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(key_file);
        const std::string protected_text = protect("sk-ant-2");
        c.spoil();
        const auto clear = unprotect_secret(protected_text);
        ASSERT_FALSE(clear) << c.name;
        EXPECT_EQ(clear.error().failure, c.failure) << c.name << ": " << clear.error().text;
        EXPECT_EQ(clear.error().text.find("sk-ant-2"), std::string::npos) << c.name;
    }
}

TEST_F(Secret, NoDescriptorLeftIsAPassingFailure) {
    const std::string stored = protect("sk-ant-3");
    // In a child process whose descriptor limit is the lowest free descriptor: the key file cannot be opened.
    const pid_t child = fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        const int lowest_free = dup(0);
        close(lowest_free);
        const rlimit limit{static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
        if (lowest_free < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            _exit(10);
        }
        const auto clear = unprotect_secret(stored);
        if (clear) {
            _exit(11);
        }
        const bool unavailable = clear.error().failure == UnprotectFailure::unavailable &&
                                 clear.error().text.find(std::strerror(EMFILE)) != std::string::npos;
        // Nor may protecting make a new key in its place.
        const bool refused = !protect_secret("sk-ant-4");
        _exit(unavailable ? (refused ? 0 : 13) : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(unprotect_secret(stored), "sk-ant-3");
}

} // namespace
} // namespace velmora::platform
