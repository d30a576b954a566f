// Times the import of a session log that grows while the program runs:
//   velmora-growth-bench LOG_ROOT [SECONDS]
// LOG_ROOT is a projects folder (for instance one made by the corpus generator); its files, one after the other,
// make one large log of about 4 MB and one of about 40 MB, as a long session writes. Measures:
// - one line appended to each log, then the watcher's import of that log (lock to release), as a median of runs;
// - the real watcher thread (inotify) while another thread appends 2 lines a second to the 40 MB log for SECONDS
//   (30 unless given): the processor time of the whole process as a share of one core, and how long each line
//   took from its append to its row being stored.
#include "app/background_threads.h"
#include "app/watcher.h"
#include "importer/log_import.h"
#include "store/store.h"

#include <sys/resource.h>
#include <time.h>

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
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmora;
namespace fs = std::filesystem;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

/// The processor time of the calling thread.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// One assistant line of a response of its own, about 1.3 KB as a text block of Claude Code 2.x is.
std::string assistant_line(int number) {
    const std::string id = std::to_string(::getpid()) + "-" + std::to_string(number);
    std::string text;
    while (text.size() < 1000) {
        text += "The change keeps the reader's buffer and reads only what was appended since. ";
    }
    return R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"/home/dev/src/bench",)"
           R"("sessionId":"growth-bench","version":"2.1.39","gitBranch":"main","message":{"model":)"
           R"("claude-sonnet-4-5-20250929","id":"msg_bench_)" +
           id + R"(","type":"message","role":"assistant","content":[{"type":"text","text":")" + text +
           R"("}],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":3,)"
           R"("cache_creation_input_tokens":120,"cache_read_input_tokens":40000,"output_tokens":250,)"
           R"("service_tier":"standard"}},"requestId":"req_bench_)" +
           id + R"(","type":"assistant","uuid":"bench-)" + id + R"(","timestamp":"2026-06-14T12:00:00.000Z"})" + "\n";
}

void append(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << text;
}

/// Writes the first `bytes` of the concatenated `sources` (cut after a line feed) to `target`.
void concatenate(const std::vector<fs::path>& sources, std::uintmax_t bytes, const fs::path& target) {
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    std::uintmax_t written = 0;
    for (const fs::path& source : sources) {
        std::ifstream in(source, std::ios::binary);
        std::string line;
        while (written < bytes && std::getline(in, line)) {
            out << line << '\n';
            written += line.size() + 1;
        }
        if (written >= bytes) {
            break;
        }
    }
}

/// The median and the largest time of the watcher's import of `file` after one line is appended to it.
void time_one_line_appends(const fs::path& work, const fs::path& file, int& number) {
    SharedDbState db = open_db_state((work / (file.stem().string() + ".db")).string()).value();
    {
        auto guard = db->lock().value();
        const auto start = Clock::now();
        const auto first = importer::ingest_log_file(guard.connection(), guard.stored_log_files(), file);
        std::printf("%s (%.1f MB): first import %.0f ms, %lld rows\n", file.filename().c_str(),
                    static_cast<double>(fs::file_size(file)) / 1e6, ms(Clock::now() - start),
                    static_cast<long long>(first.changed_rows));
    }
    const WatcherEnvironment watcher = system_watcher_environment();
    std::vector<double> times, cpu_times;
    std::uint64_t stored = 0;
    constexpr int appends = 40;
    for (int run = 0; run < appends; ++run) {
        append(file, assistant_line(++number));
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_ms();
        stored += import_event_logs(db, platform::FileEvent{platform::FileEventKind::modify, {file}}, watcher);
        cpu_times.push_back(thread_cpu_ms() - cpu_start);
        times.push_back(ms(Clock::now() - start));
    }
    // The wall-clock time holds the commit's waits for the disk (SQLite syncs the journal and the file), which
    // the processor time does not.
    std::printf("  one appended line, import: median %.3f ms (max %.3f ms), processor %.3f ms (max %.3f ms); "
                "%llu of %d lines stored\n",
                median(times), *std::max_element(times.begin(), times.end()), median(cpu_times),
                *std::max_element(cpu_times.begin(), cpu_times.end()), static_cast<unsigned long long>(stored),
                appends);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmora-growth-bench LOG_ROOT [SECONDS]\n");
        return 2;
    }
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    const auto sources = importer::log_files_of({argv[1]});
    // TMPDIR chooses the file system of the store and the logs.
    std::string pattern = (fs::temp_directory_path() / "velmora-growth-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path work = pattern;
    const fs::path projects = work / "projects";
    const fs::path small = projects / "-home-dev-small" / "small.jsonl";
    const fs::path large = projects / "-home-dev-large" / "large.jsonl";
    concatenate(sources, 4'000'000, small);
    concatenate(sources, 40'000'000, large);

    int number = 0;
    time_one_line_appends(work, small, number);
    time_one_line_appends(work, large, number);

    // The growth: the real watcher thread on the large log, already imported, 2 lines a second appended to it.
    SharedDbState db = open_db_state((work / "growth.db").string()).value();
    {
        auto guard = db->lock().value();
        (void)importer::ingest_log_file(guard.connection(), guard.stored_log_files(), large);
    }
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, std::int64_t>> imports; // end of each import, rows stored so far
    std::int64_t rows_so_far = 0;
    WatcherEnvironment watcher = system_watcher_environment();
    watcher.projects_roots = [&] { return std::vector<fs::path>{projects}; };
    watcher.ingest_log_file = [&](sqlite::Connection& c, StoredLogFiles& stored, const fs::path& file) {
        const std::int64_t changed = importer::ingest_log_file(c, stored, file).changed_rows;
        std::lock_guard lock(mutex);
        rows_so_far += changed;
        imports.emplace_back(Clock::now(), rows_so_far);
        return changed;
    };
    const shell::AppHandle app(shell::AppParts{});
    std::thread([app, db, watcher] { run_watcher_with(app, db, watcher); }).detach();
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the watches are set

    std::vector<Clock::time_point> appended;
    const double cpu_start = process_cpu_seconds();
    const auto start = Clock::now();
    for (int k = 0; k < 2 * seconds; ++k) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(500) * k);
        append(large, assistant_line(++number));
        appended.push_back(Clock::now());
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
    const double cpu = process_cpu_seconds() - cpu_start;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the last lines' imports

    std::lock_guard lock(mutex);
    double longest = 0.0;
    std::size_t unstored = 0;
    for (std::size_t k = 0; k < appended.size(); ++k) {
        const auto stored = std::find_if(imports.begin(), imports.end(), [&](const auto& import) {
            return import.second >= static_cast<std::int64_t>(k + 1);
        });
        if (stored == imports.end()) {
            ++unstored;
            continue;
        }
        longest = std::max(longest, ms(stored->first - appended[k]));
    }
    std::printf("growth of the %.1f MB log by 2 lines/s for %d s: %.2f %% of a core, %zu imports, longest wait "
                "from append to stored %.0f ms, %zu of %zu lines not stored\n",
                static_cast<double>(fs::file_size(large)) / 1e6, seconds, 100.0 * cpu / wall, imports.size(), longest,
                unstored, appended.size());
    std::fflush(stdout);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    // The watcher thread never returns; the process ends under it.
    std::_Exit(0);
}
