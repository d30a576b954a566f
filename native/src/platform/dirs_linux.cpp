/*
 * Resolves the Linux home, data and configuration folders. The home folder is HOME, or else the
 * password entry of the real user; the other folders are XDG variables with fallbacks below the
 * home folder. No folder is created or checked for existence.
 */
#include "platform/dirs.h"

#include "platform/env.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace velmora::platform {
namespace {

/// An XDG base folder: the variable when it holds an absolute path, else `fallback` below the profile.
std::expected<std::filesystem::path, std::string> xdg_folder(const char* variable, const char* fallback) {
    const EnvVar value = read_env(variable);
    // Only an absolute value counts: XDG_CONFIG_HOME=cfg, an empty value or one that is not UTF-8
    // falls back to ~/.config.
    if (value.state == EnvState::text && !value.text.empty() && value.text.front() == '/') {
        return std::filesystem::path(value.text);
    }
    auto home = profile_folder();
    if (!home) {
        return std::unexpected(std::string("no home folder"));
    }
    return *home / fallback;
}

} // namespace

std::optional<std::filesystem::path> profile_folder() {
    const EnvVar home = read_env("HOME");
    // An unset, empty or non-UTF-8 HOME leads to the password database entry for getuid().
    if (home.state == EnvState::text && !home.text.empty()) {
        return std::filesystem::path(home.text);
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it sets no bound, and 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

std::expected<std::filesystem::path, std::string> app_data_folder() {
    auto root = xdg_folder("XDG_DATA_HOME", ".local/share");
    if (!root) {
        return root;
    }
    return *root / app_identifier;
}

std::expected<std::filesystem::path, std::string> config_root() {
    return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, std::string> app_config_folder() {
    auto root = config_root();
    if (!root) {
        return root;
    }
    return *root / app_identifier;
}

} // namespace velmora::platform
