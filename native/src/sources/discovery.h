#pragma once

#include "platform/env.h"
#include "platform/fs.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmora::sources {

/// Runs a program by name with its arguments and gives its standard output, or why it could not be run.
using ProcessRunner = std::function<std::expected<std::string, std::string>(const std::string& program,
                                                                            const std::vector<std::string>& args)>;

/// Everything the search for the projects folders asks of the system, so it can run against fakes.
struct DiscoveryProbes {
    std::function<platform::EnvVar(const char* name)> read_env;
    std::function<std::optional<std::filesystem::path>()> profile_folder;
    ProcessRunner run_process;
    std::function<bool(const std::filesystem::path&)> is_folder;
    std::function<std::expected<std::vector<platform::ListedEntry>, std::error_code>(const std::filesystem::path&)>
        list_folder;
    platform::PathSyntax syntax = platform::native_path_syntax; ///< how the gathered paths are joined and compared
};

/// The probes of the running system.
[[nodiscard]] DiscoveryProbes platform_discovery_probes();

// The process's projects folder list, on the running system's probes (kept in sources/projects_folders.cpp).

/// The projects folder list, a new copy at every call. The first call in the process builds it; a call made
/// meanwhile on another thread waits for that build. It changes only by the two calls below.
[[nodiscard]] std::vector<std::filesystem::path> projects_roots();

/// Runs the whole discovery again, the runs of "wsl.exe" included, and keeps its list: the rescan's call.
std::vector<std::filesystem::path> rediscover_projects_roots();

/// Tests the local sources' folders again (a few folder tests, no child process) and keeps those that exist now
/// with the WSL folders of the last discovery: the monitor's call at each cycle. Does nothing before the first
/// discovery, nor while one runs.
std::vector<std::filesystem::path> refresh_local_projects_roots();

/// Gathers the projects folders: those of `VELMORA_PROJECTS_DIR` (";"-separated), the profile's
/// `.claude/projects`, `$CLAUDE_CONFIG_DIR/projects`, `$XDG_CONFIG_HOME/claude/projects`, those of every WSL
/// distribution (listed through "wsl.exe", else probed over the WSL network roots); keeps the existing folders, in
/// path order, each folder once (its first spelling). Blocks for as long as the runs of "wsl.exe" and the folder
/// tests take; reports nothing.
[[nodiscard]] std::vector<std::filesystem::path> discover_projects_roots(const DiscoveryProbes& probes);

/// The folders named by the local sources, in this order and not yet tested: each piece of `VELMORA_PROJECTS_DIR`,
/// the profile's `.claude/projects`, `$CLAUDE_CONFIG_DIR/projects` when the variable is set and not empty, and under
/// POSIX syntax `claude/projects` in `$XDG_CONFIG_HOME` when it holds an absolute path, else in `.config` of the
/// profile. Reads the variables; runs nothing and tests no folder.
[[nodiscard]] std::vector<std::filesystem::path> local_source_folders(const DiscoveryProbes& probes);

/// The WSL distributions' projects folders: those that "wsl.exe" lists, else, when it lists none, those probed over
/// the WSL network roots. Runs "wsl.exe" once plus once per distribution.
[[nodiscard]] std::vector<std::filesystem::path> wsl_source_folders(const DiscoveryProbes& probes);

/// The entries of `gathered` that pass the probes' is-a-folder test, in their order.
[[nodiscard]] std::vector<std::filesystem::path> existing_folders(std::vector<std::filesystem::path> gathered,
                                                                  const DiscoveryProbes& probes);

/// The standard output of "wsl.exe" run with `args` through `run`, whatever its exit status; none when it could not
/// be run or its output not read.
[[nodiscard]] std::optional<std::string> run_wsl(const std::vector<std::string>& args, const ProcessRunner& run);

/// The distribution names in `text` (valid UTF-8): its lines, each trimmed of white space, then of NUL characters,
/// then of white space again; empty lines left out.
[[nodiscard]] std::vector<std::string> wsl_distro_lines(std::string_view text);

/// The lines of `text` (valid UTF-8), each trimmed of white space at both ends; empty lines left out.
[[nodiscard]] std::vector<std::string> nonempty_trimmed_lines(std::string_view text);

/// True when `file`'s name has the extension of a log, exactly "jsonl": the text after the last "." of the name,
/// none when that "." is the name's first character.
[[nodiscard]] bool has_log_extension(const std::filesystem::path& file);

/// The entries of `folder` that the walk below follows or collects, in listing order: its sub-folders and its files
/// whose extension is exactly "jsonl", links left out. None when the folder cannot be listed.
[[nodiscard]] std::optional<std::vector<platform::FolderEntry>> list_log_folder(const std::filesystem::path& folder);

/// Appends to `files` every file below `folder` whose extension is exactly "jsonl", walking depth first in listing
/// order. Links are neither followed nor collected; folders and entries that cannot be read are skipped. `files` is
/// only appended to. Safe to run on several threads at once.
void collect_jsonl_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files);

} // namespace velmora::sources
