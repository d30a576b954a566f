#include "app/ipc_handler.h"

#include "app/tooltip.h"
#include "support/call_recorder.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

/// A store managed as "db" on a fake shell with the tray icon, the clock at 2026-06-10 12:00 UTC.
class SaveSettingsTooltip : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
    test::FakeApp fake;
    SharedDbState db = open_db_state((dir.path() / "velmora.db").string()).value();
    CommandEnvironment environment;
    test::CallRecorder recorder;

    void SetUp() override {
        fake.states->manage<DbState>("db", db);
        shell::TrayIconDescription description;
        description.id = std::string(tray_icon_id);
        ASSERT_TRUE(fake.shell->build_tray_icon(std::move(description)));
        const auto noon = date::sys_days(date::year(2026) / date::June / date::day(10)) + std::chrono::hours(12);
        environment.time =
            TimeContext{[noon] { return std::chrono::system_clock::time_point(noon); }, date::locate_zone("UTC")};
        environment.projects_roots = [] { return std::vector<std::filesystem::path>{}; };
        auto guard = db->lock();
        ASSERT_TRUE(
            guard->connection().execute("INSERT INTO usage_entries (uuid, session_id, timestamp, model, cost_usd) "
                                        "VALUES ('u1', 's1', '2026-06-10T08:00:00.000Z', 'claude-sonnet-4', 10.0)"));
    }

    shell::Answer save(const std::string& rate, double threshold = 80) {
        const std::size_t before = recorder.answers().size();
        const std::string settings = R"({"subscription_cost_eur":20,"usd_to_eur_rate":)" + rate +
                                     R"(,"autostart":false,"session_limit_tokens":1,"weekly_limit_tokens":1,)"
                                     R"("plan":"pro","notify_enabled":true,"notify_threshold_pct":)" +
                                     std::to_string(threshold) + R"(,"session_key":""})";
        EXPECT_TRUE(
            dispatch_call(recorder.make("save_settings", R"({"settings":)" + settings + "}", fake.app), environment));
        EXPECT_EQ(recorder.answers().size(), before + 1);
        return recorder.answers().back();
    }
};

TEST_F(SaveSettingsTooltip, ASuccessfulSaveShowsTheNewRateInTheTooltip) {
    ASSERT_EQ(save("0.5"), shell::Answer("null"));
    ASSERT_FALSE(fake.shell->tooltips().empty());
    EXPECT_EQ(fake.shell->tooltips().back(), "Velmora \u2014 5.00\u20ac aujourd'hui");
    ASSERT_EQ(save("2"), shell::Answer("null"));
    EXPECT_EQ(fake.shell->tooltips().back(), "Velmora \u2014 20.00\u20ac aujourd'hui");
}

TEST_F(SaveSettingsTooltip, ARefusedSaveLeavesTheTooltipAlone) {
    ASSERT_EQ(save("0.5"), shell::Answer("null"));
    const std::size_t refreshed = fake.shell->tooltips().size();
    EXPECT_FALSE(save("3", 150));
    EXPECT_FALSE(save("\"3\""));
    EXPECT_EQ(fake.shell->tooltips().size(), refreshed);
}

TEST_F(SaveSettingsTooltip, OtherCommandsDoNotRefreshIt) {
    ASSERT_TRUE(dispatch_call(recorder.make("get_settings", "{}", fake.app), environment));
    ASSERT_EQ(recorder.answers().size(), 1u);
    EXPECT_TRUE(recorder.answers().back());
    EXPECT_TRUE(fake.shell->tooltips().empty());
}

} // namespace
} // namespace velmora
