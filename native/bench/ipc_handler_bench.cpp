// What handing the page's calls to the command worker costs: one `get_settings` answered on the calling thread, as
// the main thread used to run it, against the same call handed to `IpcHandler` and its answer awaited.

#include "app/ipc_handler.h"
#include "shell/app_handle.h"
#include "store/store.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

using namespace velmora;

/// A fresh store in a folder of its own, managed as "db", and the environment of the commands.
struct Bench {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "velmora-ipc-handler-bench";
    std::shared_ptr<shell::StateRegistry> states = std::make_shared<shell::StateRegistry>();
    shell::AppHandle app{states, nullptr};

    Bench() {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        auto db = open_db_state((folder / "velmora.db").string());
        if (!db) {
            throw std::runtime_error(db.error().message);
        }
        states->manage<DbState>("db", *db);
    }
    ~Bench() { std::filesystem::remove_all(folder); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    static CommandEnvironment environment() {
        CommandEnvironment environment;
        environment.projects_roots = [] { return std::vector<std::filesystem::path>{}; };
        environment.time = TimeContext::system();
        environment.account_files = [] { return std::vector<std::filesystem::path>{}; };
        return environment;
    }
};

/// One answer, awaited by the thread that made the call.
struct Awaited {
    std::mutex mutex;
    std::condition_variable arrived;
    bool answered = false;

    shell::Call call(const shell::AppHandle& app) {
        answered = false;
        shell::ReplySink sink{[this](shell::Answer answer) {
                                  benchmark::DoNotOptimize(answer);
                                  std::lock_guard lock(mutex);
                                  answered = true;
                                  arrived.notify_one();
                              },
                              nullptr};
        return shell::Call("get_settings", {}, shell::Reply(std::move(sink)), app);
    }
    void wait() {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [this] { return answered; });
    }
};

void BM_GetSettingsOnTheCallingThread(benchmark::State& state) {
    Bench bench;
    const CommandEnvironment environment = Bench::environment();
    Awaited awaited;
    for (auto _ : state) {
        dispatch_call(awaited.call(bench.app), environment);
        awaited.wait();
    }
}
BENCHMARK(BM_GetSettingsOnTheCallingThread)->Unit(benchmark::kMicrosecond);

void BM_GetSettingsThroughTheCommandWorker(benchmark::State& state) {
    Bench bench;
    IpcHandler handler(Bench::environment());
    Awaited awaited;
    for (auto _ : state) {
        handler.handle_invoke(awaited.call(bench.app));
        awaited.wait();
    }
}
BENCHMARK(BM_GetSettingsThroughTheCommandWorker)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
