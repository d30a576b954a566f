#pragma once

#include "sources/discovery.h"

#include <filesystem>
#include <mutex>
#include <vector>

namespace velmora::sources {

/// A projects folder list that can be brought up to date while the program runs. The first call builds it with a
/// whole discovery; a rescan runs the whole discovery again; the monitor's refresh tests only the local sources'
/// folders, so that a folder made after the start (Claude Code's first run) is found without running any program.
/// Every member may be called from any thread; each call gets its own copy.
class ProjectsFolders {
public:
    explicit ProjectsFolders(DiscoveryProbes probes);

    /// The list; the first call runs the discovery, and calls made meanwhile wait for it.
    [[nodiscard]] std::vector<std::filesystem::path> roots();

    /// Runs the whole discovery again and keeps its list. Calls made meanwhile get the former list.
    std::vector<std::filesystem::path> rediscover();

    /// Keeps the local sources' folders that exist now (those the last discovery gathered, tested again) and the
    /// WSL folders that the last discovery found, in path order, each once. Before the first discovery, or while a
    /// discovery runs, only gives the list as it is.
    std::vector<std::filesystem::path> refresh_local();

private:
    /// Runs the discovery and keeps its parts; `m_discovery` held.
    std::vector<std::filesystem::path> discover_holding_lock();
    [[nodiscard]] std::vector<std::filesystem::path> list_of(std::vector<std::filesystem::path> local,
                                                             const std::vector<std::filesystem::path>& wsl) const;

    const DiscoveryProbes m_probes;
    std::mutex m_discovery; ///< held by a discovery or a refresh, so that one runs at a time
    std::mutex m_state;     ///< guards the members below, held only to copy them
    bool m_built = false;
    std::vector<std::filesystem::path> m_local_sources; ///< gathered, untested, in gathering order
    std::vector<std::filesystem::path> m_wsl_folders;   ///< existing when the last discovery ran
    std::vector<std::filesystem::path> m_roots;
};

} // namespace velmora::sources
