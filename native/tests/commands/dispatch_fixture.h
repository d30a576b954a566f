/*
 * Test fixture for command dispatch. Each test gets a temporary home and configuration folder, a
 * freshly opened store registered as "db", an autostart that counts its switches, and an
 * environment whose project roots the test fills in. Calls go through the framework's invoke into
 * dispatch_command, and the recorder collects their answers. Members are initialised in
 * declaration order, so make_states and make_environment can rely on db, autostart and roots
 * already existing.
 */
#pragma once

#include "commands/dispatch.h"
#include "store/store.h"
#include "support/call_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>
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

/// A fresh store managed as `db`, a home folder and configuration of its own, the log folders in `roots`, and
/// calls dispatched through `dispatch_command` with their answers recorded.
class DispatchFixture : public ::testing::Test {
protected:
    TempDir dir;
    // Set before the store is opened, so anything that reads HOME during the test sees the
    // temporary folder.
    ScopedEnv home{"HOME", dir.path().c_str()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
    // value() throws when opening fails, which fails the test during setup.
    SharedDbState db = open_db_state((dir.path() / "velmora.db").string()).value();
    std::shared_ptr<framework::StateRegistry> states = make_states();
    std::shared_ptr<CountingAutostart> autostart = std::make_shared<CountingAutostart>();
    std::vector<std::filesystem::path> roots;
    CommandEnvironment environment = make_environment();
    CallRecorder recorder;

    std::shared_ptr<framework::StateRegistry> make_states() {
        auto registry = std::make_shared<framework::StateRegistry>();
        registry->manage<DbState>("db", db);
        return registry;
    }

    CommandEnvironment make_environment() {
        CommandEnvironment e;
        // Captures this and reads roots on every call, so roots a test adds after construction are
        // seen.
        e.projects_roots = [this] { return roots; };
        e.account_files = [] { return std::vector<std::filesystem::path>{}; };
        e.service_origin = "http://127.0.0.1:9"; // never reached: the tests store no session key
        return e;
    }

    framework::AppHandle app() const { return framework::AppHandle(states, autostart); }

    /// Dispatches one call through the framework's invoke and gives its one answer.
    framework::Answer call(const std::string& command, const std::string& arguments = "{}",
                           bool bytes_payload = false) {
        // Counted before dispatching, so the new answer is the one at this index.
        const std::size_t before = recorder.answers().size();
        framework::invoke([this](framework::Call c) { return dispatch_command(std::move(c), environment); },
                          recorder.make(command, arguments, app(), bytes_payload));
        EXPECT_TRUE(recorder.wait_for_answers(before + 1)) << command << " gave no answer";
        const auto answers = recorder.answers();
        EXPECT_EQ(answers.size(), before + 1) << command;
        // When no answer arrived, an error answer is returned instead of indexing past the end.
        return answers.size() > before ? answers[before] : std::unexpected(std::string("<no answer>"));
    }

    // Throws while a guard holds the lock, so the guard is released during unwinding as if its
    // holder had failed; the store must then report itself poisoned.
    void poison() {
        try {
            auto guard = db->lock();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(db->is_poisoned());
    }
};

inline framework::Answer ok(std::string json) { return framework::Answer(std::move(json)); }
inline framework::Answer error(std::string text) { return std::unexpected(std::move(text)); }

// A complete settings object with every field, for commands that check or save settings.
inline const std::string valid_settings =
    R"({"subscription_cost_eur":20,"usd_to_eur_rate":0.93,"autostart":false,"session_limit_tokens":2500000,)"
    R"("weekly_limit_tokens":50000000,"plan":"pro","notify_enabled":true,"notify_threshold_pct":80.0,)"
    R"("session_key":""})";

} // namespace velmora::test
