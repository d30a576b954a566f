/*
 * Windows side of the test helpers, working in UTF-16 through widen and narrow. TempDir tries up
 * to 100 random names under the temporary folder, keeps the first folder it manages to create and
 * throws otherwise. ScopedEnv reads a variable's former value from the system, then changes it
 * both in the system environment and in the C runtime's copy, and its destructor restores it the
 * same way.
 */
#include "support/temp_dir.h"

#include "platform/win32_text.h"

#include <windows.h>

#include <random>
#include <stdexcept>
#include <string>

namespace velmora::test {
namespace {

using platform::narrow;
using platform::widen;

/// Sets or, with `value` null, removes a variable both for the system's calls and for the C runtime's copy.
void set_variable(const std::wstring& name, const std::wstring* value) {
    SetEnvironmentVariableW(name.c_str(), value != nullptr ? value->c_str() : nullptr);
    _wputenv_s(name.c_str(), value != nullptr ? value->c_str() : L"");
    if (value != nullptr && value->empty()) {
        SetEnvironmentVariableW(name.c_str(), L""); // _wputenv_s with an empty value removes the variable
    }
}

} // namespace

TempDir::TempDir() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("velmora-test-" + std::to_string(random()));
        std::error_code error;
        // A name already taken makes create_directory return false, and the loop tries another.
        if (std::filesystem::create_directory(candidate, error)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
    const std::wstring wide_name = widen(m_name);
    // With no buffer the call returns the size needed including the terminating null, or zero when
    // the variable is absent.
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size > 0) {
        std::wstring old(size, L'\0');
        // The second call returns the length without the null, which trims the terminator.
        old.resize(GetEnvironmentVariableW(wide_name.c_str(), old.data(), size));
        m_had_value = true;
        m_old_value = narrow(old);
    }
    if (value != nullptr) {
        const std::wstring wide_value = widen(value);
        set_variable(wide_name, &wide_value);
    } else {
        set_variable(wide_name, nullptr);
    }
}

ScopedEnv::ScopedEnv(const char* name, const std::filesystem::path& value)
    : ScopedEnv(name, narrow(value.native()).c_str()) {}

ScopedEnv::~ScopedEnv() {
    const std::wstring wide_name = widen(m_name);
    if (m_had_value) {
        const std::wstring old = widen(m_old_value);
        set_variable(wide_name, &old);
    } else {
        set_variable(wide_name, nullptr);
    }
}

} // namespace velmora::test
