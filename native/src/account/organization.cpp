/*
 * Finds the organisation id by reading each candidate file from disk as UTF-8 and taking its
 * `organizationUuid`.
 */
#include "account/organization.h"

#include "account/claude_user_config.h"

namespace velmora::account {

std::optional<std::string> find_organization_uuid(const std::vector<std::filesystem::path>& candidates) {
    return first_account_member(candidates, read_utf8_file, &ClaudeUserConfig::organization_uuid);
}

} // namespace velmora::account
