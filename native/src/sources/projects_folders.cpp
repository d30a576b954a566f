#include "sources/projects_folders.h"

#include "sources/path_order.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace velmora::sources {

ProjectsFolders::ProjectsFolders(DiscoveryProbes probes) : m_probes(std::move(probes)) {}

std::vector<std::filesystem::path> ProjectsFolders::roots() {
    {
        std::lock_guard state(m_state);
        if (m_built) {
            return m_roots;
        }
    }
    std::lock_guard discovery(m_discovery);
    {
        // Another caller may have built it while this one waited.
        std::lock_guard state(m_state);
        if (m_built) {
            return m_roots;
        }
    }
    return discover_holding_lock();
}

std::vector<std::filesystem::path> ProjectsFolders::rediscover() {
    std::lock_guard discovery(m_discovery);
    return discover_holding_lock();
}

std::vector<std::filesystem::path> ProjectsFolders::refresh_local() {
    std::unique_lock discovery(m_discovery, std::try_to_lock);
    std::unique_lock state(m_state);
    if (!discovery.owns_lock() || !m_built) {
        // A discovery under way gives a newer list; before the first one there is nothing to refresh, and a
        // refresh must not run the programs that the first one runs.
        return m_roots;
    }
    std::vector<std::filesystem::path> local = m_local_sources;
    const std::vector<std::filesystem::path> wsl = m_wsl_folders;
    state.unlock();
    std::vector<std::filesystem::path> roots = list_of(existing_folders(std::move(local), m_probes), wsl);
    state.lock();
    m_roots = roots;
    return roots;
}

std::vector<std::filesystem::path> ProjectsFolders::discover_holding_lock() {
    std::vector<std::filesystem::path> local = local_source_folders(m_probes);
    std::vector<std::filesystem::path> wsl = existing_folders(wsl_source_folders(m_probes), m_probes);
    std::vector<std::filesystem::path> roots = list_of(existing_folders(local, m_probes), wsl);
    std::lock_guard state(m_state);
    m_local_sources = std::move(local);
    m_wsl_folders = std::move(wsl);
    m_roots = roots;
    m_built = true;
    return roots;
}

std::vector<std::filesystem::path> ProjectsFolders::list_of(std::vector<std::filesystem::path> local,
                                                            const std::vector<std::filesystem::path>& wsl) const {
    // Local folders first, as the discovery gathers them, so that of two spellings of one folder the local one stays.
    std::ranges::copy(wsl, std::back_inserter(local));
    sort_unique_paths(local, m_probes.syntax);
    return local;
}

namespace {

ProjectsFolders& process_projects_folders() {
    // One list per process, made at its first use under the language's thread-safe initialisation. Never destroyed:
    // the background threads, which are not joined, may still read it while the process exits.
    static ProjectsFolders& folders = *new ProjectsFolders(platform_discovery_probes());
    return folders;
}

} // namespace

std::vector<std::filesystem::path> projects_roots() {
    return process_projects_folders().roots();
}

std::vector<std::filesystem::path> rediscover_projects_roots() {
    return process_projects_folders().rediscover();
}

std::vector<std::filesystem::path> refresh_local_projects_roots() {
    return process_projects_folders().refresh_local();
}

} // namespace velmora::sources
