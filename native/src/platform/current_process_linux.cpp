/*
 * Resolves the running executable through the /proc/self/exe link, and tells root by the effective
 * user id, so the id the process runs as decides.
 */
#include "platform/current_process.h"

#include <unistd.h>

#include <system_error>

namespace velmora::platform {

std::expected<std::filesystem::path, std::string> running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected("cannot resolve the running executable: " + error.message());
    }
    return path;
}

bool runs_as_superuser() {
    return geteuid() == 0;
}

} // namespace velmora::platform
