// Times how long the background threads hold the database lock on a log tree, as medians of several runs:
//   velmora-background-bench LOG_ROOT [RUNS]
// LOG_ROOT is a projects folder (for instance one made by the corpus generator). After a first cycle that stores
// everything, it measures one steady-state monitor cycle (nothing new: the import re-reads every file, then the
// settings and both limit windows) as the wait of a command that asks for the lock just as the cycle took it, and
// the watcher's import of one file (the largest and the median-sized log) from lock to release.
#include "app/background_threads.h"
#include "app/watcher.h"
#include "importer/log_import.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmora;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmora-background-bench LOG_ROOT [RUNS]\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::vector<std::filesystem::path> roots{root};
    auto files = importer::log_files_of(roots);
    std::uintmax_t bytes = 0;
    for (const auto& f : files) {
        bytes += std::filesystem::file_size(f);
    }
    std::printf("%zu log files, %.1f MB, %d runs each\n", files.size(), static_cast<double>(bytes) / 1e6, runs);

    char pattern[] = "/tmp/velmora-background-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    const std::filesystem::path dir = pattern;
    SharedDbState db = open_db_state((dir / "velmora.db").string()).value();
    const shell::AppHandle app(shell::AppParts{});

    // The probe asks for the lock as soon as the cycle's import has begun, as a command arriving then would.
    std::promise<void> import_began;
    MonitorEnvironment monitor = system_monitor_environment();
    NotificationCooldowns cooldowns;
    monitor.cooldowns = &cooldowns;
    Clock::time_point began;
    std::atomic<bool> probing = false;
    monitor.import_new_entries = [&](DbState::Guard& guard) {
        began = Clock::now();
        if (probing) {
            import_began.set_value();
        }
        return importer::import_new_entries(guard, roots).changed_rows;
    };

    const auto cold_start = Clock::now();
    monitor_first_cycle(app, db, monitor);
    std::printf("first cycle (cold import): %.0f ms\n", ms(Clock::now() - cold_start));

    std::vector<double> holds;
    for (int run = 0; run < runs; ++run) {
        import_began = std::promise<void>();
        probing = true;
        std::thread probe([&, ready = import_began.get_future()]() mutable {
            ready.wait();
            const auto released = db->lock();
            holds.push_back(ms(Clock::now() - began));
        });
        monitor_cycle(app, db, monitor);
        probe.join();
        probing = false;
    }
    std::printf("steady-state monitor cycle, lock held: median %.1f ms (min %.1f, max %.1f)\n", median(holds),
                *std::min_element(holds.begin(), holds.end()), *std::max_element(holds.begin(), holds.end()));

    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return std::filesystem::file_size(a) < std::filesystem::file_size(b);
    });
    WatcherEnvironment watcher = system_watcher_environment();
    for (const auto& [label, file] :
         {std::pair{"largest", files.back()}, std::pair{"median", files[files.size() / 2]}}) {
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            const auto start = Clock::now();
            import_event_logs(db, platform::FileEvent{platform::FileEventKind::modify, {file}}, watcher);
            times.push_back(ms(Clock::now() - start));
        }
        std::printf("watcher import of the %s log (%.2f MB), lock held: median %.2f ms\n", label,
                    static_cast<double>(std::filesystem::file_size(file)) / 1e6, median(times));
    }
    std::filesystem::remove_all(dir);
    return 0;
}
