/*
 * Finds the projects folders and walks them for `.jsonl` log files. `discover_projects_roots`
 * first gathers candidate paths from the local sources: the `;`-separated environment variable,
 * the profile, the config-dir variable and the XDG config. It then gathers from WSL, running
 * `wsl.exe` to list distributions and their folders and, only when that adds nothing, listing the
 * WSL network shares. Finally it drops paths that are not folders, then sorts and de-duplicates
 * them. Each system access of the gathering goes through `DiscoveryProbes`, so it can run against
 * fakes. The log walk (`list_log_folder`, `collect_jsonl_files`) calls the platform directly.
 */
#include "sources/discovery.h"

#include "platform/dirs.h"
#include "platform/process.h"
#include "sources/path_order.h"
#include "text/unicode.h"

#include <algorithm>
#include <iterator>

namespace velmora::sources {
namespace {

constexpr const char* projects_dir_variable = "VELMORA_PROJECTS_DIR";
constexpr char projects_dir_separator = ';';
constexpr const char* claude_config_variable = "CLAUDE_CONFIG_DIR";
constexpr const char* xdg_config_variable = "XDG_CONFIG_HOME";
constexpr const char* wsl_program = "wsl.exe";
// Runs inside each distribution through `sh`. Each pattern that matches prints its path on its own
// line, and `2>/dev/null` keeps the error for an unmatched pattern out of the output.
constexpr const char* wsl_list_command = "ls -d /home/*/.claude/projects /root/.claude/projects 2>/dev/null";
// Tried in this order; a later host is tried only when the earlier one does not reach the folder.
constexpr std::string_view wsl_host_names[] = {"wsl.localhost", "wsl$"};
constexpr std::string_view wsl_network_roots[] = {"\\\\wsl.localhost", "\\\\wsl$"};
constexpr std::string_view jsonl_extension = "jsonl";

using Paths = std::vector<std::filesystem::path>;

/// Splits at line feeds, dropping a carriage return before each; a final line feed starts no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Example: "a\r\nb\n" gives "a" and "b"; "a\n\nb" gives "a", "" and "b"; empty text gives no
    // lines.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool has_feed = end != std::string_view::npos;
        if (!has_feed) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        // A carriage return is stripped only when a feed follows it, so a '\r' ending an
        // unterminated last line stays.
        if (has_feed && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string_view trim_nul(std::string_view text) {
    // Only NULs at the two ends are removed. Example: "\0ab\0" has first 1 and last 2, giving
    // length 2, "ab". Empty or all-NUL text gives an empty view.
    const std::size_t first = text.find_first_not_of('\0');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of('\0') - first + 1);
}

std::filesystem::path join_all(std::filesystem::path base, std::initializer_list<std::string_view> names,
                               platform::PathSyntax syntax) {
    for (std::string_view name : names) {
        base = platform::join_path(base, name, syntax);
    }
    return base;
}

void gather_environment(const DiscoveryProbes& probes, Paths& gathered) {
    const platform::EnvVar value = probes.read_env(projects_dir_variable);
    // Only a variable in the text state is used; any other state adds nothing.
    if (value.state != platform::EnvState::text) {
        return;
    }
    std::string_view rest = value.text;
    for (;;) {
        // When no ';' is left, `find` gives npos and `substr(0, npos)` takes the whole rest as the
        // last piece, after which the loop ends. Example: " a ; ;b" gives "a" and "b".
        const std::size_t end = rest.find(projects_dir_separator);
        const std::string_view piece = text::trim_whitespace(rest.substr(0, end));
        if (!piece.empty()) {
            gathered.push_back(platform::path_from_text(piece));
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
}

void gather_profile(const DiscoveryProbes& probes, Paths& gathered) {
    // The path is added whether or not it exists; `existing_folders` tests it later.
    if (auto profile = probes.profile_folder()) {
        gathered.push_back(join_all(*profile, {".claude", "projects"}, probes.syntax));
    }
}

/// Claude Code keeps its logs below the folder its own variable names, when it is set.
void gather_claude_config_dir(const DiscoveryProbes& probes, Paths& gathered) {
    const platform::EnvVar value = probes.read_env(claude_config_variable);
    // An empty value is skipped rather than turned into a bare relative "projects".
    if (value.state == platform::EnvState::text && !value.text.empty()) {
        gathered.push_back(platform::join_path(platform::path_from_text(value.text), "projects", probes.syntax));
    }
}

/// Some of Claude Code's Linux releases wrote below the XDG configuration folder: the variable when it holds an
/// absolute path (the XDG rule), else `.config` in the profile.
void gather_xdg_config(const DiscoveryProbes& probes, Paths& gathered) {
    if (probes.syntax != platform::PathSyntax::posix) {
        return;
    }
    const platform::EnvVar value = probes.read_env(xdg_config_variable);
    std::optional<std::filesystem::path> root;
    // A relative or empty value is ignored and the profile's `.config` is used instead. For
    // example, XDG_CONFIG_HOME=conf gives `<profile>/.config/claude/projects`.
    if (value.state == platform::EnvState::text && value.text.starts_with('/')) {
        root = platform::path_from_text(value.text);
    } else if (auto profile = probes.profile_folder()) {
        root = platform::join_path(*profile, ".config", probes.syntax);
    }
    if (root) {
        gathered.push_back(join_all(*root, {"claude", "projects"}, probes.syntax));
    }
}

/// The WSL network path of one line that a distribution printed, through the first host name that reaches it.
std::optional<std::filesystem::path> wsl_folder_of_line(const DiscoveryProbes& probes, std::string_view distro,
                                                        std::string_view line) {
    line.remove_prefix(std::min(line.find_first_not_of('/'), line.size()));
    std::string relative(line);
    std::replace(relative.begin(), relative.end(), '/', '\\');
    for (std::string_view host : wsl_host_names) {
        std::string text = "\\\\";
        text.append(host).append("\\").append(distro).append("\\").append(relative);
        std::filesystem::path candidate = platform::path_from_text(text);
        if (probes.is_folder(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

/// Asks every distribution listed by "wsl.exe" for its projects folders; true when any path was added.
bool gather_wsl_listing(const DiscoveryProbes& probes, Paths& gathered) {
    const std::size_t before = gathered.size();
    // The listing is decoded as UTF-16LE, while each distribution's own command output below is
    // decoded as UTF-8.
    const auto listing = run_wsl({"-l", "-q"}, probes.run_process);
    if (!listing) {
        return false;
    }
    for (const std::string& distro : wsl_distro_lines(text::utf16le_lossy(*listing))) {
        const auto output = run_wsl({"-d", distro, "-e", "sh", "-c", wsl_list_command}, probes.run_process);
        if (!output) {
            // A distribution whose command cannot be run is skipped, and the others are still
            // asked.
            continue;
        }
        for (const std::string& line : nonempty_trimmed_lines(text::utf8_lossy(*output))) {
            if (auto folder = wsl_folder_of_line(probes, distro, line)) {
                gathered.push_back(std::move(*folder));
            }
        }
    }
    // Reports whether anything was added, not whether `wsl.exe` ran. A listing with no
    // distributions or no reachable folders gives false, which sends `wsl_source_folders` to
    // probing.
    return gathered.size() > before;
}

/// The entries of `folder` that could be read; none when it cannot be listed.
std::vector<platform::FolderEntry> readable_entries(const DiscoveryProbes& probes,
                                                    const std::filesystem::path& folder) {
    std::vector<platform::FolderEntry> entries;
    // Entries that could not be read are dropped one by one. A folder that cannot be listed gives
    // an empty vector, just like an empty folder.
    if (auto listing = probes.list_folder(folder)) {
        for (auto& entry : *listing) {
            if (entry) {
                entries.push_back(std::move(*entry));
            }
        }
    }
    return entries;
}

/// Looks for projects folders in the distributions seen under the WSL network roots, stopping at the first root
/// that gives any.
void gather_wsl_probing(const DiscoveryProbes& probes, Paths& gathered) {
    for (std::string_view root : wsl_network_roots) {
        const std::size_t before = gathered.size();
        for (const platform::FolderEntry& distro : readable_entries(probes, platform::path_from_text(root))) {
            // Per distribution, `root`'s projects folder is checked first, then each entry under
            // `home`. An entry that is not a folder just yields a path that fails `is_folder`.
            auto root_home = join_all(distro.path, {"root", ".claude", "projects"}, probes.syntax);
            if (probes.is_folder(root_home)) {
                gathered.push_back(std::move(root_home));
            }
            const auto homes = platform::join_path(distro.path, "home", probes.syntax);
            for (const platform::FolderEntry& home : readable_entries(probes, homes)) {
                auto projects = join_all(home.path, {".claude", "projects"}, probes.syntax);
                if (probes.is_folder(projects)) {
                    gathered.push_back(std::move(projects));
                }
            }
        }
        // Once a root has added anything, the next root is not listed.
        if (gathered.size() > before) {
            return;
        }
    }
}

/// The text after the last "." of `name`; none when that "." starts the name (which also covers "..").
std::optional<std::string_view> extension_of(std::string_view name) {
    // Example: "a.b.jsonl" gives "jsonl", "a." gives an empty extension, and ".jsonl" and "noext"
    // give none.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    return name.substr(dot + 1);
}

} // namespace

DiscoveryProbes platform_discovery_probes() {
    return DiscoveryProbes{
        .read_env = platform::read_env,
        .profile_folder = platform::profile_folder,
        .run_process = platform::run_process,
        .is_folder = [](const std::filesystem::path& path) { return platform::is_folder(path); },
        .list_folder = platform::list_folder,
        .syntax = platform::native_path_syntax,
    };
}

std::vector<std::filesystem::path> local_source_folders(const DiscoveryProbes& probes) {
    // Keep this order: the header describes each folder being kept once under its first spelling,
    // so earlier sources win.
    Paths gathered;
    gather_environment(probes, gathered);
    gather_profile(probes, gathered);
    gather_claude_config_dir(probes, gathered);
    gather_xdg_config(probes, gathered);
    return gathered;
}

std::vector<std::filesystem::path> wsl_source_folders(const DiscoveryProbes& probes) {
    Paths gathered;
    // Probing runs only when the listing added no path, whatever the reason.
    if (!gather_wsl_listing(probes, gathered)) {
        gather_wsl_probing(probes, gathered);
    }
    return gathered;
}

std::vector<std::filesystem::path> existing_folders(std::vector<std::filesystem::path> gathered,
                                                    const DiscoveryProbes& probes) {
    // Calls `is_folder` once per path and keeps the survivors in their order.
    std::erase_if(gathered, [&probes](const std::filesystem::path& path) { return !probes.is_folder(path); });
    return gathered;
}

std::vector<std::filesystem::path> discover_projects_roots(const DiscoveryProbes& probes) {
    Paths gathered = local_source_folders(probes);
    // WSL paths go after the local ones; existence is tested on all of them before sorting.
    std::ranges::move(wsl_source_folders(probes), std::back_inserter(gathered));
    gathered = existing_folders(std::move(gathered), probes);
    sort_unique_paths(gathered, probes.syntax);
    return gathered;
}

std::optional<std::string> run_wsl(const std::vector<std::string>& args, const ProcessRunner& run) {
    // The runner's error text is dropped, and the exit status is not looked at.
    auto output = run(wsl_program, args);
    if (!output) {
        return std::nullopt;
    }
    return std::move(*output);
}

std::vector<std::string> wsl_distro_lines(std::string_view text) {
    std::vector<std::string> names;
    for (std::string_view line : split_lines(text)) {
        // Example: " Ubuntu\0 " becomes "Ubuntu"; a line made only of NULs and white space is
        // skipped.
        const std::string_view name = text::trim_whitespace(trim_nul(text::trim_whitespace(line)));
        if (!name.empty()) {
            names.emplace_back(name);
        }
    }
    return names;
}

std::vector<std::string> nonempty_trimmed_lines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::string_view line : split_lines(text)) {
        const std::string_view trimmed = text::trim_whitespace(line);
        if (!trimmed.empty()) {
            lines.emplace_back(trimmed);
        }
    }
    return lines;
}

bool has_log_extension(const std::filesystem::path& file) {
    // Only the file name is examined, so a dot in a parent folder's name, as in "a.jsonl/b", does
    // not count.
    const std::string name = platform::path_text(file.filename());
    const auto extension = extension_of(name);
    return extension && *extension == jsonl_extension && text::is_valid_utf8(*extension);
}

std::optional<std::vector<platform::FolderEntry>> list_log_folder(const std::filesystem::path& folder) {
    auto listing = platform::list_folder(folder);
    if (!listing) {
        return std::nullopt;
    }
    std::vector<platform::FolderEntry> kept;
    for (auto& entry : *listing) {
        // Unreadable entries and every link are dropped whatever they point at, so the walk cannot
        // follow a link back into a folder it is already in.
        if (!entry || entry->is_symlink) {
            continue;
        }
        // The listing tells the entry's kind: a walk over many files asks nothing more of the file system.
        if (entry->is_folder) {
            kept.push_back(std::move(*entry));
            continue;
        }
        // Files are kept only with the exact, case-sensitive extension "jsonl".
        if (has_log_extension(entry->path)) {
            kept.push_back(std::move(*entry));
        }
    }
    return kept;
}

void collect_jsonl_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files) {
    // A folder that cannot be listed ends this branch silently; the recursion goes as deep as the
    // folders nest.
    auto listing = list_log_folder(folder);
    if (!listing) {
        return;
    }
    for (auto& entry : *listing) {
        if (entry.is_folder) {
            collect_jsonl_files(entry.path, files);
        } else {
            files.push_back(std::move(entry.path));
        }
    }
}

} // namespace velmora::sources
