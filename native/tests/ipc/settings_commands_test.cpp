#include "ipc/settings_commands.h"

#include "dispatch_fixture.h"
#include "platform/autostart.h"
#include "platform/fs.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::DispatchFixture;
using test::ok;

/// Dispatch with the real start-at-log-on facility, its configuration folder inside the test's folder.
class SaveSettingsAutostart : public DispatchFixture {
protected:
    std::filesystem::path entry = dir.path() / "config" / "autostart" / "Velmora.desktop";

    void SetUp() override {
        real = std::shared_ptr<platform::Autostart>(platform::user_autostart(std::filesystem::path("/opt/velmora")));
    }

    shell::Answer save(bool autostart_on) {
        std::string settings = test::valid_settings;
        const std::string off = R"("autostart":false)";
        settings.replace(settings.find(off), off.size(), autostart_on ? R"("autostart":true)" : off);
        shell::invoke(
            [this](shell::Call c) { return dispatch_call(std::move(c), environment); },
            recorder.make("save_settings", R"({"settings":)" + settings + "}", shell::AppHandle(states, real)));
        return recorder.answers().back();
    }

    std::shared_ptr<platform::Autostart> real;
};

TEST_F(SaveSettingsAutostart, SwitchesTheEntryOnAndOff) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "the desktop entry is the Linux form; the registry form has its own tests";
    }
    EXPECT_EQ(save(true), ok("null"));
    EXPECT_EQ(test::read_file(entry),
              "[Desktop Entry]\nType=Application\nName=Velmora\nExec=/opt/velmora --autostarted\n");
    EXPECT_EQ(save(false), ok("null"));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(save(false), ok("null")) << "nothing to remove is still a success";
}

TEST_F(SaveSettingsAutostart, AFailingSwitchDoesNotFailTheSave) {
    test::write_file(dir.path() / "config" / "autostart", "a file where the folder should be");
    EXPECT_EQ(save(true), ok("null"));
    auto guard = db->lock();
    EXPECT_EQ(load_settings(guard->connection()).value().plan, "pro");
}

/// `settings` (by default `valid_settings`) with the member `key` holding `value` instead.
std::string settings_with(const std::string& key, const std::string& value,
                          std::string settings = test::valid_settings) {
    const std::size_t at = settings.find("\"" + key + "\":");
    const std::size_t from = at + key.size() + 3;
    settings.replace(from, settings.find_first_of(",}", from) - from, value);
    return settings;
}

TEST_F(DispatchFixture, SaveSettingsRefusesValuesOutOfRangeAndLeavesTheRowAsItWas) {
    ASSERT_EQ(call("save_settings", R"({"settings":)" + test::valid_settings + "}"), ok("null"));
    const shell::Answer stored = call("get_settings");
    ASSERT_TRUE(stored);
    const int switched = autostart->enabled + autostart->disabled;
    const struct {
        std::string key;
        std::string value;
        std::string text;
    } cases[] = {
        {"subscription_cost_eur", "-0.01", "`subscription_cost_eur` is -0.01, expected an amount of 0 or more"},
        {"usd_to_eur_rate", "-1", "`usd_to_eur_rate` is -1, expected a rate of 0 or more"},
        {"session_limit_tokens", "-5000000", "`session_limit_tokens` is -5000000, expected a limit of 0 or more"},
        {"weekly_limit_tokens", "-1", "`weekly_limit_tokens` is -1, expected a limit of 0 or more"},
        {"notify_threshold_pct", "150", "`notify_threshold_pct` is 150, expected a percentage from 1 to 100"},
        {"notify_threshold_pct", "100.5", "`notify_threshold_pct` is 100.5, expected a percentage from 1 to 100"},
        {"notify_threshold_pct", "0", "`notify_threshold_pct` is 0, expected a percentage from 1 to 100"},
        {"notify_threshold_pct", "-80", "`notify_threshold_pct` is -80, expected a percentage from 1 to 100"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("save_settings", R"({"settings":)" + settings_with(c.key, c.value) + "}"),
                  test::error("invalid value: " + c.text))
            << c.key << " = " << c.value;
        EXPECT_EQ(call("get_settings"), stored) << c.key << " = " << c.value;
    }
    // A number too large for a double never reaches the check: the arguments are not JSON the reader takes.
    const shell::Answer huge =
        call("save_settings", R"({"settings":)" + settings_with("usd_to_eur_rate", "1e999") + "}");
    EXPECT_FALSE(huge);
    EXPECT_EQ(call("get_settings"), stored);
    EXPECT_EQ(autostart->enabled + autostart->disabled, switched) << "a refused save does not touch the entry";
}

TEST_F(DispatchFixture, SaveSettingsTakesTheBoundsOfEachRange) {
    std::string settings = test::valid_settings;
    for (const auto& [key, value] : {std::pair{"subscription_cost_eur", "0"}, std::pair{"usd_to_eur_rate", "0"},
                                     std::pair{"session_limit_tokens", "0"}, std::pair{"weekly_limit_tokens", "0"},
                                     std::pair{"notify_threshold_pct", "1"}}) {
        settings = settings_with(key, value, settings);
    }
    ASSERT_EQ(call("save_settings", R"({"settings":)" + settings + "}"), ok("null"));
    EXPECT_EQ(call("get_settings"),
              ok(R"({"subscription_cost_eur":0.0,"usd_to_eur_rate":0.0,"autostart":false,"session_limit_tokens":0,)"
                 R"("weekly_limit_tokens":0,"plan":"pro","notify_enabled":true,"notify_threshold_pct":1.0,)"
                 R"("session_key":""})"));
    ASSERT_EQ(call("save_settings", R"({"settings":)" + settings_with("notify_threshold_pct", "100") + "}"),
              ok("null"));
}

/// One assistant log line priced by the store's rules.
std::string log_line(const std::string& uuid, int output_tokens, const std::string& model = "claude-sonnet-4-5") {
    return R"({"type":"assistant","uuid":")" + uuid +
           R"(","sessionId":"s1","timestamp":"2026-06-15T10:00:00.000Z","cwd":"/home/dev/proj","message":{"model":")" +
           model + R"(","usage":{"input_tokens":10,"output_tokens":)" + std::to_string(output_tokens) +
           R"(,"cache_creation_input_tokens":0,"cache_read_input_tokens":0}}})" + "\n";
}

std::int64_t stored_output(DbState& db, const std::string& uuid) {
    auto guard = db.lock();
    auto q = guard->connection().prepare_cached("SELECT output_tokens FROM usage_entries WHERE uuid = ?1");
    EXPECT_TRUE(q && q->bind(1, std::string_view(uuid)) && q->step().value_or(false));
    return q->column_i64(0).value_or(-1);
}

TEST_F(DispatchFixture, TriggerRescanCountsNewEntriesAndRefreshesKnownOnes) {
    EXPECT_EQ(call("trigger_rescan"), ok("0")) << "no log folder at all";
    roots = {dir.path() / "projects"};
    test::write_file(dir.path() / "projects" / "p" / "a.jsonl", log_line("u1", 20) + log_line("u2", 30));
    EXPECT_EQ(call("trigger_rescan"), ok("2"));
    EXPECT_EQ(call("trigger_rescan"), ok("0"));
    test::write_file(dir.path() / "projects" / "p" / "a.jsonl", log_line("u1", 25) + log_line("u2", 30));
    EXPECT_EQ(call("trigger_rescan"), ok("0"));
    EXPECT_EQ(stored_output(*db, "u1"), 25) << "priced columns of a known entry are refreshed";
}

TEST_F(DispatchFixture, TriggerRescanAnswersTheErrorOfTheRolledBackBatch) {
    roots = {dir.path() / "projects"};
    test::write_file(dir.path() / "projects" / "a.jsonl", log_line("u1", 20));
    {
        auto guard = db->lock();
        ASSERT_TRUE(guard->connection().execute("DROP TABLE usage_entries"));
    }
    const auto answer = call("trigger_rescan");
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("no such table: usage_entries"), std::string::npos) << answer.error();
}

TEST_F(DispatchFixture, TriggerRescanFindsTheFoldersAgainAndGetScanDirsShowsTheList) {
    const auto late = dir.path() / "late" / "projects";
    test::write_file(late / "p" / "a.jsonl", log_line("u1", 20));
    EXPECT_EQ(call("get_scan_dirs"), ok("[]"));
    found_again = std::vector{late};
    EXPECT_EQ(call("get_scan_dirs"), ok("[]")) << "the list changes by a rescan only";
    EXPECT_EQ(rediscoveries, 0);
    EXPECT_EQ(call("trigger_rescan"), ok("1"));
    EXPECT_EQ(rediscoveries, 1);
    EXPECT_EQ(call("get_scan_dirs"), ok(test::json_path_list(late)));
}

TEST_F(DispatchFixture, OnTheRunningSystemARescanFindsAProjectsFolderMadeAfterTheStart) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "the profile there is Windows' known folder, not HOME (tests/windows imports under it)";
    }
    const test::EmptyLogHome empty_home;
    const test::TempDir& profile = empty_home.home;
    environment = CommandEnvironment::system(environment.usage_request);
    EXPECT_EQ(call("trigger_rescan"), ok("0"));
    EXPECT_EQ(call("get_scan_dirs"), ok("[]"));

    // Claude Code's first run.
    const auto projects = profile / ".claude" / "projects";
    test::write_file(projects / "p" / "a.jsonl", log_line("u1", 20));
    EXPECT_EQ(call("get_scan_dirs"), ok("[]"));
    EXPECT_EQ(call("trigger_rescan"), ok("1"));
    EXPECT_EQ(call("get_scan_dirs"), ok("[\"" + projects.string() + "\"]"));
}

TEST(ScanDirsJson, AnEmptyListIsAnEmptyArray) {
    EXPECT_EQ(scan_dirs_json({}), "[]");
}

} // namespace
} // namespace velmora
