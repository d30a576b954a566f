#include "claude_api/organization.h"

#include "claude_api/json_text.h"
#include "text/unicode.h"

#include <fstream>
#include <iterator>

namespace velmora::claude_api {
namespace {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::nullopt;
    }
    return content;
}

std::optional<std::string> organization_uuid_in(const std::filesystem::path& path) {
    const auto content = read_whole_file(path);
    if (!content || !text::is_valid_utf8(*content)) {
        return std::nullopt;
    }
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    if (parse_json_text(parser, *content).get(document) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    std::string_view uuid;
    if (document["oauthAccount"]["organizationUuid"].get_string().get(uuid) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return std::string(uuid);
}

} // namespace

std::optional<std::string> find_organization_uuid(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& path : candidates) {
        if (auto uuid = organization_uuid_in(path)) {
            return uuid;
        }
    }
    return std::nullopt;
}

} // namespace velmora::claude_api
