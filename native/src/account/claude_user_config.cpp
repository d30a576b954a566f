/*
 * Finds Claude Code's account file and reads two strings from its `oauthAccount` object.
 * claude_json_candidates builds the path list. read_utf8_file, or an injected reader, supplies
 * each file's text. parse_claude_user_config extracts the members, and first_account_member walks
 * the list and stops at the first file holding the wanted member. Each parse uses its own simdjson
 * parser, so calls share no state.
 */
#include "account/claude_user_config.h"

#include "json/json_text.h"
#include "platform/dirs.h"
#include "platform/fs.h"
#include "sources/discovery.h"
#include "sources/path_order.h"
#include "text/unicode.h"

#include <simdjson.h>

#include <cstdio>
#include <memory>

namespace velmora::account {
namespace {

constexpr std::string_view claude_json_name = ".claude.json";
constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// Empty when the key is missing or its value is not a JSON string. A string is copied out because
// the view points into the parser, which the caller's scope owns.
std::optional<std::string> string_member(simdjson::dom::element object, std::string_view key) {
    std::string_view value;
    if (object[key].get_string().get(value) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace

std::optional<ClaudeUserConfig> parse_claude_user_config(std::string_view text) {
    // The parser would refuse a byte-order mark too; say so plainly rather than rely on it.
    if (text.starts_with(utf8_bom)) {
        return std::nullopt;
    }
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (json::parse_json_text(parser, text).get(root) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    ClaudeUserConfig config;
    simdjson::dom::element account;
    // A root that is not an object, or an `oauthAccount` that is not an object, still yields a
    // config with both members empty: the text parsed but held nothing.
    if (root["oauthAccount"].get(account) == simdjson::SUCCESS && account.is_object()) {
        config.organization_type = string_member(account, "organizationType");
        config.organization_uuid = string_member(account, "organizationUuid");
    }
    return config;
}

std::optional<std::string> first_account_member(const std::vector<std::filesystem::path>& candidates,
                                                const TextFileReader& read,
                                                std::optional<std::string> ClaudeUserConfig::*member) {
    for (const auto& path : candidates) {
        const auto text = read(path);
        if (!text) {
            continue;
        }
        // A file that parses but lacks this member is skipped like an unreadable one. So the type
        // and the uuid may come from different files.
        if (auto config = parse_claude_user_config(*text); config && (*config).*member) {
            return std::move((*config).*member);
        }
    }
    return std::nullopt;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    // C streams report a folder or a failing read as an error state; the C++ file streams throw for them.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::open_for_reading(path), &std::fclose);
    if (!file) {
        return std::nullopt;
    }
    std::string content;
    char chunk[65536];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        content.append(chunk, got);
        // A short read means end of file or an error, and ferror below tells them apart. A file
        // whose size is a multiple of 64 KiB takes one more fread that returns 0.
        if (got < sizeof chunk) {
            break;
        }
    }
    if (std::ferror(file.get()) != 0 || !text::is_valid_utf8(content)) {
        return std::nullopt;
    }
    return content;
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
    std::filesystem::path trimmed = path;
    // Drops trailing separators, whose filename is empty. "/a/b/" becomes "/a/b", so its parent is
    // "/a" and not "/a/b".
    while (trimmed.has_relative_path() && trimmed.filename().empty()) {
        trimmed = trimmed.parent_path();
    }
    if (!trimmed.has_relative_path()) {
        return std::nullopt;
    }
    return trimmed.parent_path();
}

std::vector<std::filesystem::path> claude_json_candidates(const std::optional<std::filesystem::path>& profile_folder,
                                                          const std::vector<std::filesystem::path>& projects_roots,
                                                          const FileTest& is_file) {
    constexpr auto syntax = platform::native_path_syntax;
    std::vector<std::filesystem::path> gathered;
    if (profile_folder) {
        gathered.push_back(platform::join_path(*profile_folder, claude_json_name, syntax));
    }
    for (const auto& root : projects_roots) {
        const auto parent = parent_folder(root);
        if (!parent) {
            continue;
        }
        // "/home/u/.claude/projects" gives parent "/home/u/.claude" and grandparent "/home/u",
        // hence "/home/u/.claude.json". A root with no grandparent adds nothing.
        if (const auto grandparent = parent_folder(*parent)) {
            gathered.push_back(platform::join_path(*grandparent, claude_json_name, syntax));
        }
    }
    std::vector<std::filesystem::path> candidates;
    for (auto& path : gathered) {
        if (is_file(path)) {
            candidates.push_back(std::move(path));
        }
    }
    // Sorting follows the file test, so the profile file does not keep first place. A profile file
    // that a projects root reaches again appears once.
    sources::sort_unique_paths(candidates, syntax);
    return candidates;
}

std::vector<std::filesystem::path> claude_json_candidates() {
    return claude_json_candidates(platform::profile_folder(), sources::projects_roots(),
                                  [](const std::filesystem::path& path) { return platform::is_file(path); });
}

} // namespace velmora::account
