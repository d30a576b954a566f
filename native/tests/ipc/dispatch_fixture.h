#pragma once

#include "app/ipc_handler.h"
#include "store/store.h"
#include "support/call_recorder.h"
#include "support/db_faults.h"
#include "support/named_zone.h"
#include "support/temp_dir.h"
#include "timeutil/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velmora::test {

/// A start-at-log-on facility that only counts its switches.
class CountingAutostart final : public platform::Autostart {
public:
    std::expected<void, std::string> enable() override {
        ++enabled;
        return {};
    }
    std::expected<void, std::string> disable() override {
        ++disabled;
        return {};
    }
    int enabled = 0;
    int disabled = 0;
};

/// The usage requests made by `get_real_limits` (session key, organisation id), each answered with `answer`.
struct UsageRequests {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> asked;
    web_service::RealLimits answer;
};

/// A fresh store managed as `db`, a home folder and configuration of its own, the log folders in `roots`, a web
/// service in `usage_requests`, and calls dispatched as the page's are (`dispatch_call`) with their answers recorded.
class DispatchFixture : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().c_str()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
    SharedDbState db = open_db_state((dir.path() / "velmora.db").string()).value();
    std::shared_ptr<shell::StateRegistry> states = make_states();
    std::shared_ptr<CountingAutostart> autostart = std::make_shared<CountingAutostart>();
    std::vector<std::filesystem::path> roots;
    /// When set, what a discovery run again would find: `trigger_rescan`'s rediscovery makes it the list.
    std::optional<std::vector<std::filesystem::path>> found_again;
    int rediscoveries = 0;
    std::vector<std::filesystem::path> account_files;
    std::shared_ptr<UsageRequests> usage_requests = std::make_shared<UsageRequests>();
    CommandEnvironment environment = make_environment();
    CallRecorder recorder;

    std::shared_ptr<shell::StateRegistry> make_states() {
        auto registry = std::make_shared<shell::StateRegistry>();
        registry->manage<DbState>("db", db);
        return registry;
    }

    CommandEnvironment make_environment() {
        CommandEnvironment e;
        e.projects_roots = [this] { return roots; };
        e.rediscover_projects_roots = [this] {
            ++rediscoveries;
            if (found_again) {
                roots = *found_again;
            }
            return roots;
        };
        // 15 June 2026, 12:00 UTC, in a zone two hours ahead.
        const std::chrono::system_clock::time_point noon =
            date::sys_days(date::year(2026) / date::June / date::day(15)) + std::chrono::hours(12);
        e.time = TimeContext{[noon] { return noon; }, named_zone("Europe/Paris")};
        e.account_files = [this] { return account_files; };
        e.usage_request = [asked = usage_requests](std::string_view key, std::string_view organization_id) {
            std::lock_guard lock(asked->mutex);
            asked->asked.emplace_back(key, organization_id);
            return std::expected<web_service::RealLimits, std::string>(asked->answer);
        };
        return e;
    }

    shell::AppHandle app() const { return shell::AppHandle(states, autostart); }

    /// Dispatches one call through the framework's invoke and gives its one answer.
    shell::Answer call(const std::string& command, const std::string& arguments = "{}", bool bytes_payload = false) {
        const std::size_t before = recorder.answers().size();
        shell::invoke([this](shell::Call c) { return dispatch_call(std::move(c), environment); },
                      recorder.make(command, arguments, app(), bytes_payload));
        EXPECT_TRUE(recorder.wait_for_answers(before + 1)) << command << " gave no answer";
        const auto answers = recorder.answers();
        EXPECT_EQ(answers.size(), before + 1) << command;
        return answers.size() > before ? answers[before] : std::unexpected(std::string("<no answer>"));
    }

    /// Stores one priced row directly.
    void insert_row(const std::string& uuid, const std::string& timestamp, const std::string& model, double cost_usd) {
        auto guard = db->lock();
        auto insert = guard->connection().prepare_cached(
            "INSERT INTO usage_entries (uuid, session_id, timestamp, model, input_tokens, output_tokens, cost_usd, "
            "project) VALUES (?1, 's1', ?2, ?3, 100, 50, ?4, 'proj')");
        ASSERT_TRUE(insert);
        ASSERT_TRUE(insert->bind(1, std::string_view(uuid)));
        ASSERT_TRUE(insert->bind(2, std::string_view(timestamp)));
        ASSERT_TRUE(insert->bind(3, std::string_view(model)));
        ASSERT_TRUE(insert->bind(4, cost_usd));
        ASSERT_TRUE(insert->run());
    }

    void poison() {
        test::poison(*db);
        ASSERT_TRUE(db->is_poisoned());
    }
};

inline shell::Answer ok(std::string json) {
    return shell::Answer(std::move(json));
}
inline shell::Answer error(std::string text) {
    return std::unexpected(std::move(text));
}

inline const std::string valid_settings =
    R"({"subscription_cost_eur":20,"usd_to_eur_rate":0.93,"autostart":false,"session_limit_tokens":2500000,)"
    R"("weekly_limit_tokens":50000000,"plan":"pro","notify_enabled":true,"notify_threshold_pct":80.0,)"
    R"("session_key":""})";

} // namespace velmora::test
