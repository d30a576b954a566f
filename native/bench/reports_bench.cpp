// The dashboard's refresh over a heavy user's store: 200,000 entries over 90 days, 3,000 sessions in 40 projects,
// stored as the import stores them (file by file, so row order follows the sessions, not the clock). Each report
// body alone, and the seven of one refresh together (today, week, month, the month's models, limits, burn, the
// month's projects).

#include "reports/breakdowns.h"
#include "reports/limits.h"
#include "reports/periods.h"
#include "reports/stats.h"
#include "store/recent_usage.h"
#include "store/store.h"
#include "timeutil/clock.h"
#include "timeutil/iana_zone.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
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
constexpr int session_count = 3000;
constexpr int project_count = 40;

const TimeContext& bench_time() {
    static const TimeContext time{[] {
                                      return std::chrono::system_clock::time_point{
                                          date::sys_days{date::year{2026} / 6 / 15} + std::chrono::hours{16}};
                                  },
                                  velmora::timeutil::iana_zone("Europe/Paris")};
    return time;
}

void check(const sqlite::Result<void>& done) {
    if (!done) {
        throw std::runtime_error(done.error().message);
    }
}

/// One session log: its project, its id, when it starts and how long it runs, and how many entries it holds.
struct SessionPlan {
    std::string project;
    std::string id;
    std::int64_t start_ms = 0;
    std::int64_t length_ms = 0;
    int entries = 0;
    int main_model = 0;
};

std::string random_id(std::mt19937_64& random, std::size_t length) {
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string id(length, '0');
    for (char& c : id) {
        c = alphabet[random() % (sizeof alphabet - 1)];
    }
    return id;
}

std::string uuid_text(std::mt19937_64& random) {
    std::string id = random_id(random, 36);
    id[8] = id[13] = id[18] = id[23] = '-';
    return id;
}

/// Sessions of a few minutes to several hours (some across midnight) spread over the 90 days, a few projects
/// holding most of them, entry counts adding up to `entry_count`; sorted by project and id, the order in which
/// the import reads their files.
std::vector<SessionPlan> plan_sessions(std::mt19937_64& random, std::int64_t end_ms) {
    const std::int64_t span_ms = std::int64_t{day_count} * 86400000;
    std::vector<std::string> projects;
    for (int p = 0; p < project_count; ++p) {
        projects.push_back("project-" + random_id(random, 6));
    }
    std::exponential_distribution<double> size(1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<SessionPlan> sessions(session_count);
    std::vector<double> weights;
    double weight_sum = 0.0;
    for (auto& s : sessions) {
        // Zipf-like: project k is chosen about 1/(k+1) as often as the first.
        const double pick = std::pow(static_cast<double>(project_count + 1), unit(random)) - 1.0;
        s.project = projects[static_cast<std::size_t>(pick) % project_count];
        s.id = uuid_text(random);
        s.length_ms = static_cast<std::int64_t>(std::exp(std::log(300000.0) + unit(random) * std::log(100.0)));
        s.start_ms =
            end_ms - span_ms + static_cast<std::int64_t>(unit(random) * static_cast<double>(span_ms - s.length_ms));
        s.main_model = static_cast<int>(random() % 4);
        weights.push_back(size(random) + 0.05);
        weight_sum += weights.back();
    }
    int assigned = 0;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        sessions[i].entries = std::max(1, static_cast<int>(weights[i] / weight_sum * entry_count));
        assigned += sessions[i].entries;
    }
    for (std::size_t i = 0; assigned != entry_count; i = (i + 1) % sessions.size()) {
        const int step = assigned < entry_count ? 1 : -1;
        if (sessions[i].entries + step >= 1) {
            sessions[i].entries += step;
            assigned += step;
        }
    }
    std::ranges::sort(sessions, [](const SessionPlan& a, const SessionPlan& b) {
        return a.project != b.project ? a.project < b.project : a.id < b.id;
    });
    return sessions;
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
        static const char* const models[] = {"claude-opus-4-5-20251101", "claude-sonnet-4-5-20250929",
                                             "claude-opus-4-1-20250805", "claude-3-5-sonnet-20241022",
                                             "claude-haiku-4-5-20251001"};
        std::mt19937_64 random(42);
        const std::int64_t end_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(bench_time().now().time_since_epoch()).count();
        check(db().execute("BEGIN"));
        auto insert = db().prepare_cached(
            "INSERT INTO usage_entries (uuid, session_id, timestamp, model, input_tokens, output_tokens, "
            "cache_creation_tokens, cache_read_tokens, cost_usd, project, response_key) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
        if (!insert) {
            throw std::runtime_error(insert.error().message);
        }
        for (const SessionPlan& session : plan_sessions(random, end_ms)) {
            std::vector<std::int64_t> offsets(static_cast<std::size_t>(session.entries));
            for (auto& offset : offsets) {
                offset = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(session.length_ms));
            }
            std::ranges::sort(offsets);
            for (const std::int64_t offset : offsets) {
                const std::string uuid = uuid_text(random);
                const std::string response = "msg_01" + random_id(random, 22) + ":req_011C" + random_id(random, 20);
                const std::string stamp = timeutil::format_utc_timestamp(
                    std::chrono::system_clock::time_point{std::chrono::milliseconds{session.start_ms + offset}});
                // One entry in five comes from a sub-agent on the small model.
                const char* model = models[random() % 5 == 0 ? 4 : session.main_model];
                check(insert->bind(1, std::string_view(uuid)));
                check(insert->bind(2, std::string_view(session.id)));
                check(insert->bind(3, std::string_view(stamp)));
                check(insert->bind(4, std::string_view(model)));
                check(insert->bind(5, static_cast<std::int64_t>(random() % 5000)));
                check(insert->bind(6, static_cast<std::int64_t>(random() % 2000)));
                check(insert->bind(7, static_cast<std::int64_t>(random() % 10000)));
                check(insert->bind(8, static_cast<std::int64_t>(random() % 100000)));
                check(insert->bind(9, static_cast<double>(random() % 100000) / 100000.0));
                check(insert->bind(10, std::string_view(session.project)));
                check(insert->bind(11, std::string_view(response)));
                check(insert->run());
                insert->reset();
            }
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

/// How the dispatcher lets a report read the store: through the state's copy of the refresh's rows, which a write
/// drops. `forget` drops it as the next write would.
class Reader {
public:
    explicit Reader(sqlite::Connection& db) : m_db(db) {}
    UsageSource source() { return UsageSource(m_db, m_recent, dashboard_range(bench_time())); }
    void forget() { m_recent.drop(); }

private:
    sqlite::Connection& m_db;
    RecentUsage m_recent;
};

/// Each call as the first of a refresh: the copy dropped before it.
template <typename Body> void run_report(benchmark::State& state, Body body) {
    Reader reader(store().db());
    for (auto _ : state) {
        reader.forget();
        auto answer = body(reader.source());
        if (!answer) {
            state.SkipWithError(answer.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(answer);
    }
}

void today(benchmark::State& state) {
    run_report(state, [](const UsageSource& db) { return get_stats_today(db, bench_time()); });
}
void week(benchmark::State& state) {
    run_report(state, [](const UsageSource& db) { return get_stats_week(db, bench_time()); });
}
void month(benchmark::State& state) {
    run_report(state, [](const UsageSource& db) { return get_stats_month(db, bench_time()); });
}
void month_models(benchmark::State& state) {
    run_report(state, [](const UsageSource& db) { return get_model_breakdown(db, bench_time(), "month"); });
}
void limits(benchmark::State& state) {
    run_report(state,
               [](const UsageSource& db) { return sqlite::Result<LimitsAnswer>(compute_limits(db, bench_time())); });
}
void burn(benchmark::State& state) {
    run_report(state, [](const UsageSource& db) { return get_burn(db, bench_time()); });
}
void month_projects(benchmark::State& state) {
    run_report(state, [](const UsageSource& db) { return get_project_breakdown(db, bench_time(), "month"); });
}

/// The seven calls of one refresh with their answers written, `source` giving each call its way to the store.
template <typename Source> void refresh(benchmark::State& state, Source source, const std::function<void()>& before) {
    for (auto _ : state) {
        before();
        json::Writer out;
        out.begin_array();
        write_json(out, get_stats_today(source(), bench_time()).value());
        write_json(out, get_stats_week(source(), bench_time()).value());
        write_json(out, get_stats_month(source(), bench_time()).value());
        write_json(out, get_model_breakdown(source(), bench_time(), "month").value());
        write_json(out, compute_limits(source(), bench_time()));
        write_json(out, get_burn(source(), bench_time()).value());
        write_json(out, get_project_breakdown(source(), bench_time(), "month").value());
        out.end_array();
        benchmark::DoNotOptimize(out.text());
    }
}

/// A refresh after a write, as the page runs it.
void dashboard_refresh(benchmark::State& state) {
    Reader reader(store().db());
    refresh(
        state, [&reader] { return reader.source(); }, [&reader] { reader.forget(); });
}

/// The same with every call reading the store itself.
void dashboard_refresh_without_copy(benchmark::State& state) {
    sqlite::Connection& db = store().db();
    refresh(
        state, [&db] { return UsageSource(db); }, [] {});
}

BENCHMARK(today)->Unit(benchmark::kMillisecond);
BENCHMARK(week)->Unit(benchmark::kMillisecond);
BENCHMARK(month)->Unit(benchmark::kMillisecond);
BENCHMARK(month_models)->Unit(benchmark::kMillisecond);
BENCHMARK(limits)->Unit(benchmark::kMillisecond);
BENCHMARK(burn)->Unit(benchmark::kMillisecond);
BENCHMARK(month_projects)->Unit(benchmark::kMillisecond);
BENCHMARK(dashboard_refresh)->Unit(benchmark::kMillisecond);
BENCHMARK(dashboard_refresh_without_copy)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
