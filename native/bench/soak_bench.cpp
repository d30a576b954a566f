// A long run of the background threads under load, in one process:
//   velmora-soak-bench CORPUS [SECONDS] [FILES] [LINES_PER_SECOND] [CALLS_PER_SECOND]
// CORPUS is a folder made by the corpus generator (with its corpus_summary.json). Its log tree is copied, the last
// lines of its FILES (20) logs of most lines are held back, and while the real watcher thread (inotify) and the monitor
// thread (30 s cycles) run, those lines are appended again, LINES_PER_SECOND (50) in all, round the files, for
// SECONDS (600), byte for byte, so that the tree ends as the generator wrote it. Meanwhile a second thread calls the
// page's report commands through `dispatch_command`, CALLS_PER_SECOND (100) a second, as the page does, and times
// each call. Prints the resident memory, descriptors and threads every minute, the calls' longest and 99th
// percentile waits, and at the end the store's sums against the generator's (one row per response, its largest
// line kept).
#include "app/background_threads.h"
#include "app/monitor.h"
#include "app/watcher.h"
#include "importer/log_import.h"
#include "ipc/dispatch.h"
#include "store/store.h"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmora;
namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the line feeds counted and cut later match the bytes on
// disk.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts the entries of a folder; the run uses it on /proc/self/fd and /proc/self/task to report
// open descriptors and threads.
std::size_t entries_in(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

// The second field of /proc/self/statm is the resident size in pages; multiplied by the page size
// and divided by 1e6, it becomes decimal megabytes. For example, 25,000 pages of 4096 bytes give
// 102.4 MB.
double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// The defaulted equality compares all five fields, so the final check passes only when rows and
// every token sum agree.
struct Sums {
    std::int64_t rows = 0, input = 0, output = 0, cache_writes = 0, cache_reads = 0;
    bool operator==(const Sums&) const = default;
};

// Takes the store's lock first, so it waits for any import that is holding it before summing the
// table.
Sums store_sums(DbState& db) {
    auto guard = db.lock().value();
    auto q = guard.connection()
                 .prepare_cached("SELECT COUNT(*), SUM(input_tokens), SUM(output_tokens), SUM(cache_creation_tokens), "
                                 "SUM(cache_read_tokens) FROM usage_entries")
                 .value();
    (void)q.step();
    // A column that yields no value reads as 0.
    return {q.column_i64(0).value_or(0), q.column_i64(1).value_or(0), q.column_i64(2).value_or(0),
            q.column_i64(3).value_or(0), q.column_i64(4).value_or(0)};
}

void print_sums(const char* label, const Sums& s) {
    std::printf("%-10s rows %lld, input %lld, output %lld, cache writes %lld, cache reads %lld\n", label,
                static_cast<long long>(s.rows), static_cast<long long>(s.input), static_cast<long long>(s.output),
                static_cast<long long>(s.cache_writes), static_cast<long long>(s.cache_reads));
}

/// A log whose last lines are held back, to be appended again one by one.
struct GrowingLog {
    fs::path path;
    // Each held string keeps its own line feed, so appending them in order rebuilds the file byte
    // for byte.
    std::vector<std::string> held; ///< in file order; the last may lack its line feed
    // The index of the next held line to append; a log is finished once it equals held.size().
    std::size_t next = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmora-soak-bench CORPUS [SECONDS] [FILES] [LINES_PER_SECOND] "
                             "[CALLS_PER_SECOND]\n");
        return 2;
    }
    const fs::path corpus = argv[1];
    // A non-numeric argument gives 0 from atoi, which the max turns into the floor: 10 seconds, or
    // 1 for each count.
    const int seconds = argc > 2 ? std::max(10, std::atoi(argv[2])) : 600;
    const int file_count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
    const int lines_per_second = argc > 4 ? std::max(1, std::atoi(argv[4])) : 50;
    const int calls_per_second = argc > 5 ? std::max(1, std::atoi(argv[5])) : 100;

    simdjson::dom::parser parser;
    simdjson::dom::element summary;
    if (parser.load((corpus / "corpus_summary.json").string()).get(summary) != simdjson::SUCCESS) {
        std::fprintf(stderr, "no corpus_summary.json in %s\n", corpus.c_str());
        return 1;
    }
    // The expected sums come from the generator's summary block that counts one line per response,
    // keeping its largest. The store must reach the same sums.
    const auto by_response = summary["dedup_by_message_id_and_request_id_max_total_kept"];
    const Sums expected{by_response["lines"].get_int64().value(), by_response["input_tokens"].get_int64().value(),
                        by_response["output_tokens"].get_int64().value(),
                        by_response["cache_creation_input_tokens"].get_int64().value(),
                        by_response["cache_read_input_tokens"].get_int64().value()};

    // mkdtemp replaces the XXXXXX in the buffer in place, so `pattern` holds the created folder's
    // name afterwards.
    std::string pattern = (fs::temp_directory_path() / "velmora-soak-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path work = pattern;
    const fs::path projects = work / "projects";
    fs::copy(corpus / ".claude" / "projects", projects, fs::copy_options::recursive);

    // The logs of most lines lose their last lines, as many in all as the run appends.
    auto files = importer::log_files_of({projects});
    std::vector<std::pair<std::size_t, fs::path>> by_lines;
    for (const fs::path& file : files) {
        const std::string text = read_all(file);
        by_lines.emplace_back(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), file);
    }
    // Orders the files from most line feeds to fewest. std::sort is not stable, so files with
    // equal counts come in no fixed order.
    std::sort(by_lines.begin(), by_lines.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    files.clear();
    for (std::size_t k = 0; k < by_lines.size() && k < static_cast<std::size_t>(file_count); ++k) {
        files.push_back(by_lines[k].second);
    }
    // Integer division, so the held total can fall short of LINES_PER_SECOND × SECONDS. For
    // example, 50 × 600 / 20 gives 1500 lines per file.
    const std::size_t per_file =
        static_cast<std::size_t>(lines_per_second) * static_cast<std::size_t>(seconds) / files.size();
    std::vector<GrowingLog> logs;
    std::size_t held_lines = 0;
    for (const fs::path& file : files) {
        const std::string text = read_all(file);
        // Offsets where each line begins. A line feed that ends the text opens no new line, so a
        // file ending in a line feed has one start per line.
        std::vector<std::size_t> starts{0};
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' && i + 1 < text.size()) {
                starts.push_back(i + 1);
            }
        }
        // At least the first line stays. A file of 4000 lines with per_file 1500 keeps 2500 and
        // holds back 1500; a file of 1000 lines keeps 1 and holds back 999.
        const std::size_t keep = starts.size() > per_file ? starts.size() - per_file : 1;
        GrowingLog log{file, {}, 0};
        for (std::size_t k = keep; k < starts.size(); ++k) {
            // The last held line runs to the end of the text, whether or not it ends in a line
            // feed.
            const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
            log.held.push_back(text.substr(starts[k], end - starts[k]));
        }
        held_lines += log.held.size();
        // Each file is truncated to its kept prefix before the threads start, so the first import
        // sees only the shortened tree.
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            << text.substr(0, keep < starts.size() ? starts[keep] : text.size());
        logs.push_back(std::move(log));
    }
    std::printf("%zu logs growing, %zu lines held back, %d lines/s, %d page calls/s, %d s\n", logs.size(), held_lines,
                lines_per_second, calls_per_second, seconds);

    SharedDbState db = open_db_state((work / "velmora.db").string()).value();
    const shell::AppHandle app(shell::AppParts{});
    NotificationCooldowns cooldowns;
    MonitorEnvironment monitor = system_monitor_environment();
    // Points at a local that lives until the process ends, since the process ends by _Exit without
    // unwinding.
    monitor.cooldowns = &cooldowns;
    // How long each import holds the lock, the watcher's and the monitor's.
    std::mutex holds_mutex;
    double longest_watcher_hold = 0.0, longest_monitor_hold = 0.0;
    // Used by both the watcher and the monitor threads, so the longest time is updated under
    // holds_mutex. It returns the import's changed-row count unchanged.
    const auto timed = [&](double& longest, const auto& import) {
        const auto began = Clock::now();
        const std::int64_t changed = import();
        const double held = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        std::lock_guard lock(holds_mutex);
        longest = std::max(longest, held);
        return changed;
    };
    // Only the monitor thread reads and writes this flag once the threads start.
    bool cold_cycle = true; // the first cycle, which imports the whole tree, is not counted
    monitor.import_new_entries = [&](DbState::Guard& guard) {
        const auto import = [&] { return importer::import_new_entries(guard, {projects}).changed_rows; };
        // std::exchange returns the old value and stores false, so only the first call skips the
        // timing.
        if (std::exchange(cold_cycle, false)) {
            return import();
        }
        return timed(longest_monitor_hold, import);
    };
    WatcherEnvironment watcher = system_watcher_environment();
    watcher.projects_roots = [&] { return std::vector<fs::path>{projects}; };
    // Wraps each per-file ingest in the timer, so the watcher's longest time under the lock is
    // recorded.
    watcher.ingest_log_file = [&](sqlite::Connection& c, StoredLogFiles& stored, const fs::path& file) {
        return timed(longest_watcher_hold, [&] { return importer::ingest_log_file(c, stored, file).changed_rows; });
    };
    // The threads are detached and hold copies of the handles. They never return, which is why
    // main ends with std::_Exit.
    std::thread([app, db, watcher] { run_watcher_with(app, db, watcher); }).detach();
    std::thread([app, db, monitor] { run_monitor_with(app, db, monitor); }).detach();
    // A fixed five seconds is taken as enough for the watches to be set and the cold cycle to
    // finish.
    std::this_thread::sleep_for(std::chrono::seconds(5)); // the watches set, the first cycle done
    std::printf("after the first cycle: %.1f MB resident, %zu descriptors, %zu threads\n", resident_mb(),
                entries_in("/proc/self/fd"), entries_in("/proc/self/task"));
    std::fflush(stdout);

    std::atomic<bool> running = true;
    // Guards waits_ms and failed_calls, which the page thread writes and the minute report reads.
    std::mutex mutex;
    std::vector<double> waits_ms;
    std::int64_t failed_calls = 0;
    std::thread page([&] {
        const char* commands[] = {"get_stats_today", "get_stats_week", "get_stats_month",     "get_all_time",
                                  "get_limits",      "get_burn",       "get_model_breakdown", "get_project_breakdown"};
        // Every call gets the same shared store. spawn runs each task on the calling thread, so
        // work handed to it finishes before the wait is taken.
        const CommandState state{.db = [db]() -> std::expected<SharedDbState, std::string> { return db; },
                                 .autostart = nullptr,
                                 .spawn = [](std::function<void()> task) { task(); }};
        CommandEnvironment environment;
        environment.projects_roots = [&] { return std::vector<fs::path>{projects}; };
        environment.time = TimeContext::system();
        environment.account_files = [] { return std::vector<fs::path>{}; };
        const auto start = Clock::now();
        for (std::int64_t k = 0; running; ++k) {
            // Call k is due at k × (1,000,000 / calls) µs; at 100 calls per second that is every
            // 10,000 µs. Sleeping until a past point returns at once, so a late call is followed
            // by catch-up calls with no pause.
            std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000 / calls_per_second) * k);
            const auto began = Clock::now();
            bool ok = false;
            const char* name = commands[k % std::size(commands)];
            // Only the two breakdown commands take an argument, and they are asked for the month.
            const bool breakdown = std::string_view(name).ends_with("breakdown");
            dispatch_command(name, CommandArguments{breakdown ? R"({"period":"month"})" : "{}"}, state, environment,
                             [&](CommandAnswer answer) {
                                 ok = answer.has_value();
                                 // Only failures among the first 16 calls are printed, which keeps
                                 // a repeating error from flooding stderr.
                                 if (!ok && k < 16) {
                                     std::fprintf(stderr, "%s: %s\n", commands[k % std::size(commands)],
                                                  answer.error().c_str());
                                 }
                             });
            const double wait = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
            std::lock_guard lock(mutex);
            waits_ms.push_back(wait);
            failed_calls += ok ? 0 : 1;
        }
    });

    const auto start = Clock::now();
    std::size_t appended = 0;
    std::size_t turn = 0;
    auto next_report = start + std::chrono::seconds(60);
    while (appended < held_lines) {
        // Appends follow the same schedule as the calls; at 50 lines per second, line n is due at
        // n × 20,000 µs.
        std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000 / lines_per_second) *
                                                  static_cast<std::int64_t>(appended));
        GrowingLog* log = nullptr;
        // Round robin that skips finished logs. While appended < held_lines, some log still holds
        // a line, so one is found within logs.size() tries.
        for (std::size_t tries = 0; tries < logs.size() && log == nullptr; ++tries, ++turn) {
            GrowingLog& candidate = logs[turn % logs.size()];
            if (candidate.next < candidate.held.size()) {
                log = &candidate;
            }
        }
        // The stream is opened in append mode and closed at the end of the statement, so each line
        // is a separate open, write and close for the watcher to see.
        std::ofstream(log->path, std::ios::binary | std::ios::app) << log->held[log->next++];
        ++appended;
        // Printed about once a minute, holding the page thread's mutex while it reads the waits.
        if (Clock::now() >= next_report) {
            next_report += std::chrono::seconds(60);
            std::lock_guard lock(mutex);
            std::printf("%4.0f s: %zu lines appended, %.1f MB resident, %zu descriptors, %zu threads, longest page "
                        "wait so far %.1f ms\n",
                        std::chrono::duration<double>(Clock::now() - start).count(), appended, resident_mb(),
                        entries_in("/proc/self/fd"), entries_in("/proc/self/task"),
                        waits_ms.empty() ? 0.0 : *std::max_element(waits_ms.begin(), waits_ms.end()));
            std::fflush(stdout);
        }
    }
    // Gives the watcher three seconds to import the last appends before the sums are taken.
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the watcher's last imports
    // The sums are taken while page calls are still running, so the final read competes for the
    // lock like the calls do.
    const Sums stored = store_sums(*db);
    running = false;
    page.join();

    // Sorted so that index size/2 is the median and index size × 99 / 100 is the 99th percentile.
    // For example, with 60,000 waits these are indices 30,000 and 59,400.
    std::sort(waits_ms.begin(), waits_ms.end());
    std::printf("end: %.1f MB resident, %zu descriptors, %zu threads\n", resident_mb(), entries_in("/proc/self/fd"),
                entries_in("/proc/self/task"));
    std::printf("page calls: %zu (%lld failed), wait median %.2f ms, 99th percentile %.2f ms, longest %.1f ms\n",
                waits_ms.size(), static_cast<long long>(failed_calls), waits_ms[waits_ms.size() / 2],
                waits_ms[waits_ms.size() * 99 / 100], waits_ms.back());
    {
        // The detached threads may still be updating the longest hold times.
        std::lock_guard lock(holds_mutex);
        std::printf("longest import under the lock: watcher %.1f ms, monitor %.1f ms (after the first cycle)\n",
                    longest_watcher_hold, longest_monitor_hold);
    }
    print_sums("store", stored);
    print_sums("generator", expected);
    std::printf("store %s the generator's sums 3 s after the last append\n",
                stored == expected ? "equals" : "DIFFERS FROM");
    std::fflush(stdout);
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing, and the result is
    // ignored.
    fs::remove_all(work, ignored);
    // std::_Exit skips destructors and atexit handlers. The exit status is 0 only when all five
    // sums match.
    std::_Exit(stored == expected ? 0 : 1); // the background threads never return
}
