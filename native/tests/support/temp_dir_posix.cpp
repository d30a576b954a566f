/*
 * TempDir creates a uniquely named folder with mkdtemp and deletes it recursively on destruction;
 * ScopedEnv saves a variable's former value before changing it, so that its destructor can restore
 * or unset it.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velmora::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    // mkdtemp fills in the Xs in place, so pattern then holds the name of the folder it created.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) {
        m_had_value = true;
        m_old_value = old;
    }
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::ScopedEnv(const char* name, const std::filesystem::path& value) : ScopedEnv(name, value.c_str()) {}

ScopedEnv::~ScopedEnv() {
    if (m_had_value) {
        setenv(m_name.c_str(), m_old_value.c_str(), 1);
    } else {
        unsetenv(m_name.c_str());
    }
}

} // namespace velmora::test
