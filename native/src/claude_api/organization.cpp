/*
 * Finds the organisation id by reading each candidate file in turn and returning the first one
 * that reads and parses and holds an id; every other file is skipped.
 */
#include "claude_api/organization.h"

#include "plan/claude_user_config.h"

namespace velmora::claude_api {

std::optional<std::string> find_organization_uuid(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& path : candidates) {
        const auto content = plan::read_utf8_file(path);
        if (!content) {
            continue;
        }
        if (auto config = plan::parse_claude_user_config(*content); config && config->organization_uuid) {
            return config->organization_uuid;
        }
    }
    return std::nullopt;
}

} // namespace velmora::claude_api
