#pragma once

#include <filesystem>
#include <string_view>

namespace velmora::test {

/// A fresh folder below the system's temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

/// Writes `content` to `path` byte for byte, creating the parent folders.
void write_file(const std::filesystem::path& path, std::string_view content);

/// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

/// Sets an environment variable for the lifetime of the object, restoring the former value after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value); ///< `value` null unsets the variable
    ScopedEnv(const char* name, const std::filesystem::path& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had_value = false;
    std::string m_old_value;
};

/// A home folder of its own with no Claude Code folder, no log-folder variable and no program on the search path,
/// so that the running system's folder discovery finds only what the test makes below `home`.
struct EmptyLogHome {
    TempDir home;
    TempDir empty_bin;
    ScopedEnv env_home{"HOME", home.path()};
    ScopedEnv env_path{"PATH", empty_bin.path()};
    ScopedEnv env_var{"VELMORA_PROJECTS_DIR", nullptr};
    ScopedEnv claude{"CLAUDE_CONFIG_DIR", nullptr};
    ScopedEnv xdg{"XDG_CONFIG_HOME", nullptr};
};

} // namespace velmora::test
