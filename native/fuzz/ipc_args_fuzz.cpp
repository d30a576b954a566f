// The IPC arguments: any argument text for the commands that take arguments (and one that takes none), dispatched
// through the real dispatcher onto a store in memory. Each call must be answered exactly once, before the
// dispatcher returns, and a successful answer must be JSON.

#include "ipc/dispatch.h"
#include "json/json_text.h"
#include "store/store.h"
#include "timeutil/iana_zone.h"

#include <simdjson.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

/// A start-at-log-on facility that changes nothing.
class NoAutostart final : public velmora::platform::Autostart {
public:
    std::expected<void, std::string> enable() override { return {}; }
    std::expected<void, std::string> disable() override { return {}; }
};

struct Harness {
    velmora::SharedDbState db;
    NoAutostart autostart;
    velmora::CommandState state;
    velmora::CommandEnvironment environment;
};

/// The session key's protection key is written below the configuration folder: keep it out of the user's.
const std::filesystem::path& config_folder() {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmora-ipc-fuzz-" + std::to_string(::getpid()));
    return folder;
}

void remove_config_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(config_folder(), ignored);
}

velmora::CommandEnvironment make_environment() {
    ::setenv("XDG_CONFIG_HOME", config_folder().c_str(), 1);
    std::atexit(remove_config_folder);
    velmora::CommandEnvironment environment;
    environment.projects_roots = [] { return std::vector<std::filesystem::path>{}; };
    environment.rediscover_projects_roots = [] { return std::vector<std::filesystem::path>{}; };
    const auto noon = date::sys_days(date::year(2026) / date::June / date::day(15)) + std::chrono::hours(12);
    environment.time = velmora::TimeContext{[noon] { return noon; }, velmora::timeutil::iana_zone("Europe/Paris")};
    environment.account_files = [] { return std::vector<std::filesystem::path>{}; };
    return environment;
}

Harness& harness() {
    static Harness instance{.db = nullptr, .autostart = {}, .state = {}, .environment = make_environment()};
    static const bool wired = [] {
        auto db = velmora::open_db_state(":memory:");
        if (!db) {
            std::abort();
        }
        instance.db = std::move(*db);
        instance.state.db = []() -> std::expected<velmora::SharedDbState, std::string> { return instance.db; };
        instance.state.autostart = &instance.autostart;
        return true;
    }();
    static_cast<void>(wired);
    return instance;
}

constexpr std::array<std::string_view, 5> kCommands = {"save_settings", "set_pinned", "get_model_breakdown",
                                                       "get_project_breakdown", "get_stats_today"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    if (size < 1) {
        return 0;
    }
    Harness& h = harness();
    const std::string_view command = kCommands[data[0] % kCommands.size()];
    const bool bytes_payload = data[0] >= 128;
    std::string arguments(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (!simdjson::validate_utf8(arguments.data(), arguments.size())) {
        return 0; // the page's bridge only ever carries text
    }

    int answers = 0;
    std::optional<CommandAnswer> answer;
    const bool known = dispatch_command(command, CommandArguments{arguments, bytes_payload}, h.state, h.environment,
                                        [&](CommandAnswer a) {
                                            ++answers;
                                            answer = std::move(a);
                                        });
    if (!known) {
        std::abort();
    }
    if (answers != 1 || !answer) {
        std::abort();
    }
    if (*answer) {
        simdjson::dom::parser parser;
        if (json::parse_json_text(parser, **answer).error() != simdjson::SUCCESS) {
            std::abort();
        }
    }
    return 0;
}
