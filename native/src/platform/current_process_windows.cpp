/*
 * Finds the running executable's path with a growing buffer, and tells whether the process token
 * belongs to the LocalSystem account.
 */
#include "platform/current_process.h"

#include "platform/win32_text.h"

#include <windows.h>

namespace velmora::platform {

std::expected<std::filesystem::path, std::string> running_executable() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::unexpected("cannot resolve the running executable: " + last_error_text());
        }
        // A full buffer means the name was cut: a MAX_PATH buffer that comes back with 260
        // characters doubles to 520, and a 300-character path then fits.
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        path.resize(path.size() * 2);
    }
}

bool runs_as_superuser() {
    // The system's own account, as root is Linux's; an administrator's elevated token is still a user's.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    // The buffer holds the TOKEN_USER header and the largest SID, so one call is enough; a failed
    // call or any other account gives false.
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
    DWORD size = 0;
    const bool system = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
                        IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, WinLocalSystemSid);
    CloseHandle(token);
    return system;
}

} // namespace velmora::platform
