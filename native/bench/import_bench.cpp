// Times the import paths over a log tree next to `cat` of the same files, as medians of several runs:
//   velmora-import-bench LOG_ROOT [RUNS]
// LOG_ROOT is a projects folder (for instance one made by the corpus generator). Prints one line per measure and
// the ratios to the `cat` time: the cold import into an empty store (remembering the files it imported), the warm
// import (everything already stored, every file read again), the steady state (the monitor's cycle when nothing
// changed: the files remembered by the cold import are left unread), and the rescan (scan, then upsert), each also
// in processor seconds, which a busy machine disturbs less than the wall-clock ones; of the rescan also its store
// step alone (`upsert_entries`), the part that holds the lock; and the cold import and that step as the program runs
// them, sharing the lock with another thread that asks for it every millisecond, with the longest wait of that thread.
#include "importer/log_import.h"
#include "store/store.h"
#include "store/stored_log_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/// Wall-clock and processor seconds of one run. The processor time, which other programs on the machine hardly
/// change, counts this process only (not `cat`, which runs in a child).
struct Seconds {
    double wall = 0.0;
    double cpu = 0.0;
};

Seconds seconds_of(const std::function<void()>& work) {
    const auto start = Clock::now();
    const std::clock_t cpu_start = std::clock();
    work();
    return {std::chrono::duration<double>(Clock::now() - start).count(),
            static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

/// Another thread that asks for the lock of a store every millisecond, as the page's commands do, and keeps the
/// longest it waited.
class LockAsker {
public:
    explicit LockAsker(velmora::DbState& state)
        : m_thread([this, &state] {
              while (m_asking) {
                  const auto asked = Clock::now();
                  { auto guard = state.lock(); }
                  m_longest =
                      std::max(m_longest, std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}

    /// Stops asking: the longest wait, in milliseconds.
    double stop() {
        m_asking = false;
        m_thread.join();
        return m_longest;
    }

private:
    std::atomic<bool> m_asking = true;
    double m_longest = 0.0;
    std::thread m_thread;
};

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmora-import-bench LOG_ROOT [RUNS]\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::vector<std::filesystem::path> roots{root};
    const auto files = velmora::importer::log_files_of(roots);
    std::uintmax_t bytes = 0;
    for (const auto& f : files) {
        bytes += std::filesystem::file_size(f);
    }
    std::printf("%zu log files, %.1f MB, %d runs each\n", files.size(), static_cast<double>(bytes) / 1e6, runs);

    // The file list goes to cat through a file so the shell's command line stays short.
    const auto work = std::filesystem::temp_directory_path() / ("velmora-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    {
        std::ofstream list(work / "files");
        for (const auto& f : files) {
            list << f.string() << '\0';
        }
    }
    const std::string cat_command = "xargs -0 cat < " + shell_quote((work / "files").string()) + " > /dev/null";
    // A steady-state cycle takes milliseconds: ten per run give its median enough samples.
    constexpr int steady_cycles = 10;
    std::vector<Seconds> cat_times, cold_times, warm_times, steady_times, rescan_times, upsert_times, shared_times;
    double longest_shared_wait = 0.0, longest_cold_wait = 0.0;
    std::int64_t cold_count = 0, warm_count = -1, steady_count = -1, steady_files_read = -1, rescan_count = -1;
    for (int run = 0; run < runs; ++run) {
        cat_times.push_back(seconds_of([&] {
            if (std::system(cat_command.c_str()) != 0) {
                std::fprintf(stderr, "cat failed\n");
            }
        }));
        const auto db_path = work / ("run" + std::to_string(run) + ".db");
        auto db = velmora::open_store(db_path.string());
        if (!db) {
            std::fprintf(stderr, "cannot open the store: %s\n", db.error().message.c_str());
            return 1;
        }
        velmora::StoredLogFiles stored;
        cold_times.push_back(
            seconds_of([&] { cold_count = velmora::importer::import_new_entries(*db, stored, roots).changed_rows; }));
        warm_times.push_back(seconds_of([&] { warm_count = velmora::importer::import_new_entries(*db, roots); }));
        for (int cycle = 0; cycle < steady_cycles; ++cycle) {
            steady_times.push_back(seconds_of([&] {
                const auto report = velmora::importer::import_new_entries(*db, stored, roots);
                steady_count = report.changed_rows;
                steady_files_read = report.files_read;
            }));
        }
        std::vector<velmora::UsageEntry> scanned;
        const Seconds scan = seconds_of([&] { scanned = velmora::importer::scan_all_entries(roots); });
        const Seconds upsert = seconds_of([&] {
            auto result = velmora::importer::upsert_entries(*db, scanned);
            rescan_count = result ? *result : -1;
        });
        rescan_times.push_back({scan.wall + upsert.wall, scan.cpu + upsert.cpu});
        upsert_times.push_back(upsert);
        // As the program runs them, on the shared state while another thread asks for its lock: the cold import
        // into another store, then the rescan's store step.
        {
            auto state = velmora::open_db_state((work / ("shared" + std::to_string(run) + ".db")).string()).value();
            LockAsker asking(*state);
            {
                auto guard = state->lock().value();
                (void)velmora::importer::import_new_entries(guard, roots);
            }
            longest_cold_wait = std::max(longest_cold_wait, asking.stop());
        }
        {
            auto state = velmora::open_db_state(db_path.string()).value();
            LockAsker asking(*state);
            shared_times.push_back(seconds_of([&] { (void)velmora::importer::upsert_entries(*state, scanned); }));
            longest_shared_wait = std::max(longest_shared_wait, asking.stop());
        }
    }
    std::filesystem::remove_all(work);

    const auto medians = [](const std::vector<Seconds>& times) {
        std::vector<double> wall, cpu;
        for (const Seconds& t : times) {
            wall.push_back(t.wall);
            cpu.push_back(t.cpu);
        }
        return Seconds{median(wall), median(cpu)};
    };
    const double cat = medians(cat_times).wall;
    const auto report = [&](const char* name, const std::vector<Seconds>& times, std::int64_t count) {
        const Seconds t = medians(times);
        std::printf("%-12s %9.1f ms  %7.1f MB/s  %6.3fx cat  cpu %9.1f ms  (count %lld)\n", name, t.wall * 1e3,
                    static_cast<double>(bytes) / 1e6 / t.wall, t.wall / cat, t.cpu * 1e3,
                    static_cast<long long>(count));
    };
    std::printf("%-12s %9.1f ms  %7.1f MB/s\n", "cat", cat * 1e3, static_cast<double>(bytes) / 1e6 / cat);
    report("cold import", cold_times, cold_count);
    std::printf("%-12s as the program runs it, another thread asking for the lock every millisecond waited at most "
                "%.1f ms\n",
                "", longest_cold_wait);
    report("warm import", warm_times, warm_count);
    report("steady state", steady_times, steady_count);
    std::printf("%-12s %lld files read\n", "", static_cast<long long>(steady_files_read));
    report("rescan", rescan_times, rescan_count);
    // The part of the rescan that holds the store's lock.
    report("  its store", upsert_times, rescan_count);
    report("  shared", shared_times, rescan_count);
    std::printf("%-12s another thread asking for the lock every millisecond waited at most %.1f ms\n", "",
                longest_shared_wait);
    return 0;
}
