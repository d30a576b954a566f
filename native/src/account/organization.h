#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::account {

/// The organisation id of the first of `candidates` (account files, in order) that holds a JSON string at
/// `oauthAccount.organizationUuid`, unchanged (possibly empty). Files that cannot be read, are not UTF-8 or
/// JSON, or hold no such string are passed over silently. Nothing when no file gives one.
[[nodiscard]] std::optional<std::string> find_organization_uuid(const std::vector<std::filesystem::path>& candidates);

} // namespace velmora::account
