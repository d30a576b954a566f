#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmora::platform {

/// The path of the running executable, links resolved.
[[nodiscard]] std::expected<std::filesystem::path, std::string> running_executable();

/// Whether the process runs with the system administrator's rights (on Linux: effective user id 0; on Windows: the
/// LocalSystem account, not an administrator's elevated token, which is still a user's).
[[nodiscard]] bool runs_as_superuser();

} // namespace velmora::platform
