#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::account {

/// The two members the program reads from the account object `oauthAccount` of Claude Code's `.claude.json`.
/// A member is present only when the file holds it as a JSON string.
struct ClaudeUserConfig {
    std::optional<std::string> organization_type; ///< `organizationType`, as written
    std::optional<std::string> organization_uuid; ///< `organizationUuid`, as written

    bool operator==(const ClaudeUserConfig&) const = default;
};

/// Whole-file reader: the file's text when it can be read and is valid UTF-8 throughout, else nothing.
using TextFileReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

/// The account files to search, in order of preference.
using AccountFileCandidates = std::function<std::vector<std::filesystem::path>()>;

/// Is-a-file test: true only for an existing regular file once links are followed.
using FileTest = std::function<bool(const std::filesystem::path&)>;

/// The account members of a `.claude.json` text; nothing when the text is not one JSON value (a byte-order mark
/// included) or nests deeper than 128 levels. Members that are missing or not strings stay empty.
[[nodiscard]] std::optional<ClaudeUserConfig> parse_claude_user_config(std::string_view text);

/// The member `member` of the first of `candidates` (account files, in order) whose text `read` gives and which
/// holds that member as a JSON string, unchanged (possibly empty). Files that cannot be read, are not JSON, or lack
/// the member are passed over silently; nothing when no file gives one.
[[nodiscard]] std::optional<std::string> first_account_member(const std::vector<std::filesystem::path>& candidates,
                                                              const TextFileReader& read,
                                                              std::optional<std::string> ClaudeUserConfig::*member);

/// Reads a whole file as UTF-8 text; nothing when it cannot be opened or read, or is not valid UTF-8.
[[nodiscard]] std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

/// The folder above `path`; nothing for a root (or an empty path). Trailing separators are not an element.
[[nodiscard]] std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

/// The candidate `.claude.json` files: the profile folder's, then the one two levels above each projects folder
/// (`…/.claude/projects` gives `…/.claude.json`); only those that pass `is_file`, sorted stably in path order with
/// repeated paths dropped. Paths follow the running system's grammar.
[[nodiscard]] std::vector<std::filesystem::path>
claude_json_candidates(const std::optional<std::filesystem::path>& profile_folder,
                       const std::vector<std::filesystem::path>& projects_roots, const FileTest& is_file);

/// The candidates on this system: the user's profile folder and the projects folder list of the process (whose
/// first use builds it).
[[nodiscard]] std::vector<std::filesystem::path> claude_json_candidates();

} // namespace velmora::account
