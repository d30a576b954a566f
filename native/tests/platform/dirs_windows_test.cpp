/*
 * Checks the platform's folder and process queries against what Windows itself gives: the profile
 * folder against USERPROFILE, the data folder against APPDATA and its identifier name, and the
 * running executable and its rights. The variable helper reads the environment through the
 * system's wide call, so the expected values come from outside the code under test. same_folder
 * compares a path with such a value without regard to case.
 */
#include "platform/current_process.h"
#include "platform/dirs.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace velmora::platform {
namespace {

/// The variable as the system started the process with it.
std::wstring variable(const wchar_t* name) {
    // 32768 wide characters is room for the largest value a variable can hold, so one call is
    // enough. On success the call returns the length without the closing null, and on failure or
    // an unset variable it returns 0, which leaves the string empty.
    std::wstring value(32768, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

bool same_folder(const std::filesystem::path& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

TEST(KnownFolders, TheProfileIsTheUsersProfileFolder) {
    const auto profile = profile_folder();
    ASSERT_TRUE(profile.has_value());
    EXPECT_TRUE(same_folder(*profile, variable(L"USERPROFILE"))) << profile->string();
    EXPECT_TRUE(std::filesystem::is_directory(*profile));
}

TEST(KnownFolders, TheDataFolderIsNamedAfterTheIdentifierInTheRoamingFolder) {
    const auto data = app_data_folder();
    ASSERT_TRUE(data.has_value()) << data.error();
    EXPECT_EQ(data->filename(), "com.quimbel.velmora");
    EXPECT_TRUE(same_folder(data->parent_path(), variable(L"APPDATA"))) << data->string();
    // The config folder must be the very same folder as the data folder; value() throws if it
    // holds an error, which fails the test.
    EXPECT_EQ(app_config_folder().value(), *data);
}

TEST(CurrentProcess, IsThisTestProgramRunByAUser) {
    const auto executable = running_executable();
    ASSERT_TRUE(executable.has_value()) << executable.error();
    // The expected name is the test binary's own, so renaming the target breaks this check.
    EXPECT_EQ(executable->filename(), "platform_windows_test.exe");
    EXPECT_TRUE(std::filesystem::is_regular_file(*executable));
    EXPECT_FALSE(runs_as_superuser()); // a user's process, not the system's account
}

} // namespace
} // namespace velmora::platform
