/*
 * Checks the Windows start-at-log-on facility against the current user's registry. enable writes a
 * Velmora value under Run, holding the quoted executable and its argument, and marks it approved
 * under StartupApproved\Run. disable deletes only the Run value, and is_enabled follows the Run
 * value unless an approval says it was switched off. The helpers read and write both values
 * directly through the registry API, and the fixture clears them around each test.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

// Start at log-on through the current user's Run and StartupApproved\Run keys (the Wine prefix's registry).
namespace velmora::platform {
namespace {

const wchar_t* const run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const approved_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Reads into a 1024-character buffer. The returned size is in bytes and counts the terminating
// null, so dividing by the character size and dropping one leaves just the text. A missing value,
// a non-string type or a longer value makes RegGetValueW fail and gives nullopt.
std::optional<std::wstring> run_value() {
    std::wstring value(1024, L'\0');
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, run_key, L"Velmora", RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t) - 1);
    return value;
}

// Reads binary approval data of up to 64 bytes, trimmed to the size returned, or nullopt when the
// value is absent.
std::optional<std::vector<BYTE>> approval() {
    std::vector<BYTE> value(64);
    DWORD size = static_cast<DWORD>(value.size());
    if (RegGetValueW(HKEY_CURRENT_USER, approved_key, L"Velmora", RRF_RT_REG_BINARY, nullptr, value.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(size);
    return value;
}

// Creates the approvals key if needed and overwrites its Velmora value with the given bytes.
void set_approval(std::vector<BYTE> value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, approved_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"Velmora", 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size()));
    RegCloseKey(key);
}

// Deletes the Velmora value when its key opens; an absent key is skipped, so this also runs when
// nothing was ever written.
void delete_value(const wchar_t* key_name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key_name, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"Velmora");
        RegCloseKey(key);
    }
}

/// Starts and ends with neither value, and with the approvals key present, as a shell of this decade keeps it.
class RegistryAutostart : public ::testing::Test {
protected:
    // Creates the approvals key, then reuses TearDown so values left from an earlier run cannot
    // leak into this test.
    void SetUp() override {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, approved_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegCloseKey(key);
        TearDown();
    }
    void TearDown() override {
        delete_value(run_key);
        delete_value(approved_key);
    }

    // A Program Files path with blanks, so the Run value must quote it.
    std::unique_ptr<Autostart> autostart =
        user_autostart(std::filesystem::path(L"C:\\Program Files\\Velmora App\\velmora.exe"));
};

TEST_F(RegistryAutostart, EnableWritesTheQuotedExecutableAndItsArgumentAndApprovesIt) {
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(run_value(), L"\"C:\\Program Files\\Velmora App\\velmora.exe\" --autostarted");
    // Twelve bytes, 2 followed by zeros, is the approved state enable writes.
    EXPECT_EQ(approval(), (std::vector<BYTE>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(autostart->is_enabled(), true);
}

TEST_F(RegistryAutostart, EnableReplacesAnOlderValue) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring old = L"C:\\old\\velmora.exe";
    RegSetValueExW(key, L"Velmora", 0, REG_SZ, reinterpret_cast<const BYTE*>(old.c_str()),
                   static_cast<DWORD>((old.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(run_value(), L"\"C:\\Program Files\\Velmora App\\velmora.exe\" --autostarted");
}

TEST_F(RegistryAutostart, AnEntrySwitchedOffInTheTaskManagerIsNotEnabled) {
    ASSERT_TRUE(autostart->enable());
    // The Task Manager keeps the Run value and marks its approval: 3, then the time it was switched off.
    set_approval({3, 0, 0, 0, 0x10, 0x5e, 0x1f, 0xa3, 0x6c, 0xd8, 0xda, 0x01});
    // An approval starting with 3 makes is_enabled false even though the Run value remains; one
    // starting with 2 makes it true.
    EXPECT_EQ(autostart->is_enabled(), false);
    set_approval({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(autostart->is_enabled(), true);
    delete_value(approved_key); // no approval at all: the Run value decides
    EXPECT_EQ(autostart->is_enabled(), true);
    // Switching it on again from the program approves it anew.
    set_approval({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // enable rewrites the approval to the on state even when the Run value already exists.
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(autostart->is_enabled(), true);
}

TEST_F(RegistryAutostart, DisableDeletesTheRunValueOnlyAndAcceptsAnAbsentOne) {
    ASSERT_TRUE(autostart->enable());
    ASSERT_TRUE(autostart->disable());
    EXPECT_EQ(run_value(), std::nullopt);
    // The approval survives disable, and without a Run value it does not make is_enabled true.
    EXPECT_TRUE(approval().has_value());
    EXPECT_EQ(autostart->is_enabled(), false);
    EXPECT_TRUE(autostart->disable());
}

TEST_F(RegistryAutostart, TheRunningExecutableWhenNoneIsGiven) {
    const auto running = user_autostart();
    ASSERT_TRUE(running->enable());
    // 32768 characters fits the longest extended-length path. GetModuleFileNameW returns the count
    // of characters written, which becomes the string length.
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    EXPECT_EQ(run_value(), L"\"" + self + L"\" --autostarted");
}

} // namespace
} // namespace velmora::platform
