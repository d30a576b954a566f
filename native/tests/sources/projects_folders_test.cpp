/*
 * Checks ProjectsFolders, which keeps the result of a discovery. roots() runs the whole discovery
 * on its first call and returns the kept list afterwards. refresh_local re-tests only the local
 * sources and joins them with the WSL folders already kept, and rediscover runs everything again.
 * PretendMachine supplies probes whose folders a test can add and remove, whose "wsl.exe" runs are
 * counted and can be held, and whose folder tests are recorded; its state sits behind one mutex
 * because discovery runs on other threads.
 */
#include "sources/projects_folders.h"

#include "sources/path_order.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velmora::sources {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::EnvState;
using platform::EnvVar;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string profile_projects = "/home/u/.claude/projects";
const std::string xdg_projects = "/home/u/.config/claude/projects";
const std::string claude_projects = "/srv/cc/projects";
const std::string wsl_projects = R"(\\wsl.localhost\Ubuntu\home\dev\.claude\projects)";

/// A pretend Linux machine whose folders come and go, with a "wsl.exe" that lists one distribution, counts its
/// runs and can be held up until the test lets it go.
class PretendMachine {
public:
    DiscoveryProbes probes() {
        DiscoveryProbes probes;
        probes.read_env = [](const char* name) {
            return std::string_view(name) == "CLAUDE_CONFIG_DIR" ? EnvVar{EnvState::text, "/srv/cc"} : EnvVar{};
        };
        probes.profile_folder = [] { return std::optional<fs::path>("/home/u"); };
        probes.run_process = [this](const std::string&,
                                    const std::vector<std::string>& args) -> std::expected<std::string, std::string> {
            // Counted before the hold, so a test can see that a run has begun while the run still
            // waits.
            ++runs;
            {
                std::unique_lock lock(m_mutex);
                // Blocks until hold_wsl(false) clears the flag and notifies.
                m_changed.wait(lock, [this] { return !m_hold_wsl; });
            }
            if (args.front() == "-l") {
                // The length is explicit because the UTF-16 little-endian text of one name and its
                // line end holds NULs.
                return std::string("U\0b\0u\0n\0t\0u\0\r\0\n\0", 16);
            }
            return std::string("/home/dev/.claude/projects\n");
        };
        probes.is_folder = [this](const fs::path& path) {
            std::lock_guard lock(m_mutex);
            // Every tested path is recorded under the lock, since discovery may run on several
            // threads at once.
            tested.push_back(path.string());
            return m_folders.contains(path.string());
        };
        probes.list_folder = [](const fs::path&) -> std::expected<std::vector<platform::ListedEntry>, std::error_code> {
            return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
        };
        probes.syntax = platform::PathSyntax::posix;
        return probes;
    }

    void add(const std::string& folder) {
        std::lock_guard lock(m_mutex);
        m_folders.insert(folder);
    }
    void remove(const std::string& folder) {
        std::lock_guard lock(m_mutex);
        m_folders.erase(folder);
    }
    void hold_wsl(bool hold) {
        {
            std::lock_guard lock(m_mutex);
            m_hold_wsl = hold;
        }
        m_changed.notify_all();
    }
    std::vector<std::string> take_tested() {
        std::lock_guard lock(m_mutex);
        // Returns the tests recorded so far and empties the record.
        return std::exchange(tested, {});
    }

    // Atomic because discovery threads count runs while the test thread reads the count.
    std::atomic<int> runs = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold_wsl = false;
    std::set<std::string> m_folders;
    std::vector<std::string> tested;
};

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) {
        out.push_back(path.string());
    }
    return out;
}

TEST(ProjectsFolders, IsBuiltAtTheFirstCallAndKeptUntilRefreshed) {
    PretendMachine machine;
    machine.add(profile_projects);
    machine.add(wsl_projects);
    ProjectsFolders folders(machine.probes());

    // Under POSIX syntax a path with a root comes before one without.
    EXPECT_THAT(texts(folders.roots()), ElementsAre(profile_projects, wsl_projects));
    EXPECT_EQ(machine.runs, 2); // the listing, then the one distribution
    machine.add(claude_projects);
    // The folder added after the first call is not seen: roots() returns the kept list without
    // running anything.
    EXPECT_THAT(texts(folders.roots()), ElementsAre(profile_projects, wsl_projects));
    EXPECT_EQ(machine.runs, 2);
}

TEST(ProjectsFolders, TheLocalRefreshFindsALaterFolderWithFolderTestsAloneAndKeepsTheWslFolders) {
    PretendMachine machine;
    machine.add(wsl_projects);
    ProjectsFolders folders(machine.probes());
    EXPECT_THAT(texts(folders.roots()), ElementsAre(wsl_projects));

    // Claude Code's first run, after the program started: its folders come into being.
    machine.add(profile_projects);
    machine.add(claude_projects);
    // Clears the record so that only the refresh's own folder tests are compared.
    machine.take_tested();
    EXPECT_THAT(texts(folders.refresh_local()), ElementsAre(profile_projects, claude_projects, wsl_projects));
    EXPECT_EQ(machine.runs, 2);
    // One test per local source; the WSL folder, behind the network, is not tested again.
    EXPECT_THAT(machine.take_tested(), ElementsAre(profile_projects, claude_projects, xdg_projects));
    EXPECT_THAT(texts(folders.roots()), ElementsAre(profile_projects, claude_projects, wsl_projects));

    // A local folder that went away leaves the list; the WSL one stays until the next whole discovery.
    machine.remove(claude_projects);
    machine.remove(wsl_projects);
    EXPECT_THAT(texts(folders.refresh_local()), ElementsAre(profile_projects, wsl_projects));
}

TEST(ProjectsFolders, TheRediscoveryRunsEverythingAgain) {
    PretendMachine machine;
    ProjectsFolders folders(machine.probes());
    EXPECT_THAT(folders.roots(), IsEmpty());
    // The first discovery's run count, whatever it is, because rediscover must repeat it exactly.
    const int first_runs = machine.runs;

    machine.add(wsl_projects);
    machine.add(xdg_projects);
    EXPECT_THAT(texts(folders.rediscover()), ElementsAre(xdg_projects, wsl_projects));
    EXPECT_EQ(machine.runs, 2 * first_runs);
    EXPECT_THAT(texts(folders.roots()), ElementsAre(xdg_projects, wsl_projects));
}

TEST(ProjectsFolders, TheLocalRefreshRunsNoDiscoveryOfItsOwn) {
    PretendMachine machine;
    machine.add(profile_projects);
    ProjectsFolders folders(machine.probes());
    // Before any discovery, refresh_local gives an empty list and tests nothing. The later roots()
    // still runs the whole discovery.
    EXPECT_THAT(folders.refresh_local(), IsEmpty());
    EXPECT_EQ(machine.runs, 0);
    EXPECT_THAT(machine.take_tested(), IsEmpty());
    EXPECT_THAT(texts(folders.roots()), ElementsAre(profile_projects));
}

TEST(ProjectsFolders, CallersWaitForTheFirstDiscoveryAndNotForALaterOne) {
    PretendMachine machine;
    machine.add(profile_projects);
    ProjectsFolders folders(machine.probes());

    machine.hold_wsl(true);
    std::vector<std::future<std::vector<fs::path>>> first;
    for (int i = 0; i < 4; ++i) {
        // Four first callers, each on its own thread, all blocked while the listing run is held.
        first.push_back(std::async(std::launch::async, [&] { return folders.roots(); }));
    }
    for (auto& call : first) {
        // No answer within 50 ms shows that each caller is waiting.
        EXPECT_EQ(call.wait_for(50ms), std::future_status::timeout);
    }
    machine.hold_wsl(false);
    for (auto& call : first) {
        EXPECT_THAT(texts(call.get()), ElementsAre(profile_projects));
    }
    EXPECT_EQ(machine.runs, 2); // one discovery: the listing and its one distribution

    machine.hold_wsl(true);
    machine.add(claude_projects);
    auto rescan = std::async(std::launch::async, [&] { return folders.rediscover(); });
    // Waits until the rescan's listing run, the third run, has started and is held.
    while (machine.runs < 3) {
        std::this_thread::sleep_for(1ms);
    }
    // While the rescan waits for "wsl.exe", the list stays readable and the refresh does not wait.
    EXPECT_THAT(texts(folders.roots()), ElementsAre(profile_projects));
    // The refresh returns without waiting, and here it gives only the profile folder.
    EXPECT_THAT(texts(folders.refresh_local()), ElementsAre(profile_projects));
    machine.hold_wsl(false);
    // Once released, the rescan finds the folder added while it was held.
    EXPECT_THAT(texts(rescan.get()), ElementsAre(profile_projects, claude_projects));
}

} // namespace
} // namespace velmora::sources
