#include "platform/dirs.h"

#include "platform/win32_text.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace velmora::platform {
namespace {

/// A known folder of the current user, as the shell resolves it now; none when it has no path.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(result) && path != nullptr && *path != L'\0') {
        folder = std::filesystem::path(path);
    }
    CoTaskMemFree(path); // also when the call failed
    return folder;
}

} // namespace

std::optional<std::filesystem::path> profile_folder() {
    return known_folder(FOLDERID_Profile);
}

std::expected<std::filesystem::path, std::string> config_root() {
    auto roaming = known_folder(FOLDERID_RoamingAppData);
    if (!roaming) {
        return std::unexpected(std::string("no roaming application-data folder"));
    }
    return *roaming;
}

std::expected<std::filesystem::path, std::string> app_data_folder() {
    auto root = config_root();
    if (!root) {
        return root;
    }
    return *root / widen(app_identifier);
}

std::expected<std::filesystem::path, std::string> app_config_folder() {
    return app_data_folder();
}

} // namespace velmora::platform
