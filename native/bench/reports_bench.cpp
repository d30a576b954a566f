// The dashboard's refresh over a store of 200,000 entries spread over 90 days: each report body alone, and the
// seven of one refresh together (today, week, month, the month's models, limits, burn, the month's projects).

#include "commands/breakdowns.h"
#include "commands/limits.h"
#include "commands/stats.h"
#include "store/store.h"
#include "timeutil/clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace velmora;

constexpr int entry_count = 200000;
constexpr int day_count = 90;

const TimeContext& bench_time() {
    static const TimeContext time{[] {
                                      return std::chrono::system_clock::time_point{
                                          date::sys_days{date::year{2026} / 6 / 15} + std::chrono::hours{16}};
                                  },
                                  date::locate_zone("Europe/Paris")};
    return time;
}

void check(const sqlite::Result<void>& done) {
    if (!done) {
        throw std::runtime_error(done.error().message);
    }
}

/// A store file filled once per process, removed at exit.
class BenchStore {
public:
    BenchStore() {
        std::random_device seed;
        m_path = std::filesystem::temp_directory_path() / ("velmora-reports-bench-" + std::to_string(seed()) + ".db");
        auto opened = open_store(m_path.string());
        if (!opened) {
            throw std::runtime_error(opened.error().message);
        }
        m_db.emplace(std::move(*opened));
        fill();
    }
    ~BenchStore() {
        m_db.reset();
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            std::filesystem::remove(m_path.string() + suffix, ignored);
        }
    }
    BenchStore(const BenchStore&) = delete;
    BenchStore& operator=(const BenchStore&) = delete;

    sqlite::Connection& db() { return *m_db; }

private:
    void fill() {
        static const char* const models[] = {"claude-opus-4", "claude-sonnet-4", "claude-3-5-haiku", "claude-opus-4-1",
                                             "claude-sonnet-4-5"};
        std::mt19937_64 random(42);
        const auto end = bench_time().now();
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::days{day_count});
        check(db().execute("BEGIN"));
        auto insert = db().prepare_cached(
            "INSERT INTO usage_entries (uuid, session_id, timestamp, model, input_tokens, output_tokens, "
            "cache_creation_tokens, cache_read_tokens, cost_usd, project) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
            "?10)");
        if (!insert) {
            throw std::runtime_error(insert.error().message);
        }
        // Logs are imported file by file, each in time order: oldest first here.
        std::vector<std::int64_t> ages(entry_count);
        for (auto& age : ages) {
            age = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(span.count()));
        }
        std::sort(ages.begin(), ages.end(), std::greater<>());
        for (int i = 0; i < entry_count; ++i) {
            const auto age = std::chrono::milliseconds{ages[static_cast<std::size_t>(i)]};
            const std::string uuid = "entry-" + std::to_string(i);
            const std::string session = "session-" + std::to_string(random() % 3000);
            const std::string stamp = timeutil::format_utc_timestamp(end - age);
            const std::string project = "project-" + std::to_string(random() % 12);
            check(insert->bind(1, std::string_view(uuid)));
            check(insert->bind(2, std::string_view(session)));
            check(insert->bind(3, std::string_view(stamp)));
            check(insert->bind(4, std::string_view(models[random() % 5])));
            check(insert->bind(5, static_cast<std::int64_t>(random() % 5000)));
            check(insert->bind(6, static_cast<std::int64_t>(random() % 2000)));
            check(insert->bind(7, static_cast<std::int64_t>(random() % 10000)));
            check(insert->bind(8, static_cast<std::int64_t>(random() % 100000)));
            check(insert->bind(9, static_cast<double>(random() % 100000) / 100000.0));
            check(insert->bind(10, std::string_view(project)));
            check(insert->run());
            insert->reset();
        }
        check(db().execute("COMMIT"));
    }

    std::filesystem::path m_path;
    std::optional<sqlite::Connection> m_db;
};

BenchStore& store() {
    static BenchStore shared;
    return shared;
}

template <typename Body> void run_report(benchmark::State& state, Body body) {
    sqlite::Connection& db = store().db();
    for (auto _ : state) {
        auto answer = body(db);
        if (!answer) {
            state.SkipWithError(answer.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(answer);
    }
}

void today(benchmark::State& state) {
    run_report(state, [](sqlite::Connection& db) { return get_stats_today(db, bench_time()); });
}
void week(benchmark::State& state) {
    run_report(state, [](sqlite::Connection& db) { return get_stats_week(db, bench_time()); });
}
void month(benchmark::State& state) {
    run_report(state, [](sqlite::Connection& db) { return get_stats_month(db, bench_time()); });
}
void month_models(benchmark::State& state) {
    run_report(state, [](sqlite::Connection& db) { return get_model_breakdown(db, bench_time(), "month"); });
}
void limits(benchmark::State& state) {
    run_report(state,
               [](sqlite::Connection& db) { return sqlite::Result<LimitsAnswer>(compute_limits(db, bench_time())); });
}
void burn(benchmark::State& state) {
    run_report(state, [](sqlite::Connection& db) { return get_burn(db, bench_time()); });
}
void month_projects(benchmark::State& state) {
    run_report(state, [](sqlite::Connection& db) { return get_project_breakdown(db, bench_time(), "month"); });
}

void dashboard_refresh(benchmark::State& state) {
    sqlite::Connection& db = store().db();
    for (auto _ : state) {
        json::Writer out;
        out.begin_array();
        write_json(out, get_stats_today(db, bench_time()).value());
        write_json(out, get_stats_week(db, bench_time()).value());
        write_json(out, get_stats_month(db, bench_time()).value());
        write_json(out, get_model_breakdown(db, bench_time(), "month").value());
        write_json(out, compute_limits(db, bench_time()));
        write_json(out, get_burn(db, bench_time()).value());
        write_json(out, get_project_breakdown(db, bench_time(), "month").value());
        out.end_array();
        benchmark::DoNotOptimize(out.text());
    }
}

BENCHMARK(today)->Unit(benchmark::kMillisecond);
BENCHMARK(week)->Unit(benchmark::kMillisecond);
BENCHMARK(month)->Unit(benchmark::kMillisecond);
BENCHMARK(month_models)->Unit(benchmark::kMillisecond);
BENCHMARK(limits)->Unit(benchmark::kMillisecond);
BENCHMARK(burn)->Unit(benchmark::kMillisecond);
BENCHMARK(month_projects)->Unit(benchmark::kMillisecond);
BENCHMARK(dashboard_refresh)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
