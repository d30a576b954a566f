#include "ipc/dispatch.h"

#include "dispatch_fixture.h"
#include "ipc/window_pin.h"
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velmora {
namespace {

using test::DispatchFixture;
using test::error;
using test::ok;

const std::string fresh_settings_json =
    R"({"subscription_cost_eur":20.0,"usd_to_eur_rate":0.93,"autostart":true,"session_limit_tokens":5000000,)"
    R"("weekly_limit_tokens":50000000,"plan":"","notify_enabled":true,"notify_threshold_pct":80.0,"session_key":""})";

const std::string undetected_plan_json =
    R"({"plan_id":"","label":"Inconnu","subscription_cost_eur":20.0,"session_limit_tokens":5000000,)"
    R"("weekly_limit_tokens":50000000,"detected":false})";

struct Rejection {
    const char* name;
    std::string command;
    std::string arguments;
    bool bytes_payload;
    std::string answer;
};

std::ostream& operator<<(std::ostream& out, const Rejection& r) {
    return out << r.name;
}

class DispatchRejects : public test::DispatchFixture, public ::testing::WithParamInterface<Rejection> {};

TEST_P(DispatchRejects, WithTheErrorText) {
    const Rejection& r = GetParam();
    EXPECT_EQ(call(r.command, r.arguments, r.bytes_payload), error(r.answer));
    EXPECT_EQ(recorder.dropped(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DispatchRejects,
    ::testing::Values(
        Rejection{"Capitals", "GET_SETTINGS", "{}", false, "Command GET_SETTINGS not found"},
        Rejection{"OneCapital", "Get_settings", "{}", false, "Command Get_settings not found"},
        Rejection{"LastLetterMissing", "get_setting", "{}", false, "Command get_setting not found"},
        Rejection{"TrailingBlank", "get_settings ", "{}", false, "Command get_settings  not found"},
        Rejection{"LongestLengthOtherName", "get_project_breakdowx", "{}", false,
                  "Command get_project_breakdowx not found"},
        Rejection{"Empty", "", "{}", false, "Command  not found"},
        Rejection{"PeriodMissing", "get_model_breakdown", "{}", false,
                  "invalid args `period` for command `get_model_breakdown`: command get_model_breakdown missing "
                  "required key period"},
        Rejection{"ArgumentsNotAnObject", "get_project_breakdown", R"(["month"])", false,
                  "invalid args `period` for command `get_project_breakdown`: command get_project_breakdown missing "
                  "required key period"},
        Rejection{"PeriodAsInteger", "get_model_breakdown", R"({"period":5})", false,
                  "invalid args `period` for command `get_model_breakdown`: invalid type: integer `5`, expected a "
                  "string"},
        Rejection{"PeriodAsNull", "get_project_breakdown", R"({"period":null})", false,
                  "invalid args `period` for command `get_project_breakdown`: invalid type: null, expected a string"},
        Rejection{"PeriodAsBoolean", "get_model_breakdown", R"({"period":true})", false,
                  "invalid args `period` for command `get_model_breakdown`: invalid type: boolean `true`, expected a "
                  "string"},
        Rejection{"PeriodAsSequence", "get_model_breakdown", R"({"period":["month"]})", false,
                  "invalid args `period` for command `get_model_breakdown`: invalid type: sequence, expected a "
                  "string"},
        Rejection{"PinnedAsString", "set_pinned", R"({"pinned":"true"})", false,
                  "invalid args `pinned` for command `set_pinned`: invalid type: string \"true\", expected a boolean"},
        Rejection{"PinnedAsInteger", "set_pinned", R"({"pinned":1})", false,
                  "invalid args `pinned` for command `set_pinned`: invalid type: integer `1`, expected a boolean"},
        Rejection{"PinnedAsNull", "set_pinned", R"({"pinned":null})", false,
                  "invalid args `pinned` for command `set_pinned`: invalid type: null, expected a boolean"},
        Rejection{"PinnedAsMap", "set_pinned", R"({"pinned":{}})", false,
                  "invalid args `pinned` for command `set_pinned`: invalid type: map, expected a boolean"},
        Rejection{"PinnedMissing", "set_pinned", R"({"Pinned":true})", false,
                  "invalid args `pinned` for command `set_pinned`: command set_pinned missing required key pinned"},
        Rejection{"ArgumentsNotJson", "set_pinned", R"({"pinned":tru)", false,
                  "invalid args `pinned` for command `set_pinned`: command set_pinned missing required key pinned"},
        Rejection{"PinnedAsBytes", "set_pinned", "\x01\x02", true,
                  "invalid args `pinned` for command `set_pinned`: command set_pinned expected a value for key pinned "
                  "but the IPC call used a bytes payload"},
        Rejection{"SettingsMissing", "save_settings", "{}", false,
                  "invalid args `settings` for command `save_settings`: command save_settings missing required key "
                  "settings"},
        Rejection{"SettingsFieldMissing", "save_settings", R"({"settings":{"subscription_cost_eur":1}})", false,
                  "invalid args `settings` for command `save_settings`: missing field `usd_to_eur_rate`"},
        Rejection{"SettingsAsBytes", "save_settings", "{}", true,
                  "invalid args `settings` for command `save_settings`: command save_settings expected a value for "
                  "key settings but the IPC call used a bytes payload"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(DispatchFixture, RefusedPinKeepsTheFlag) {
    EXPECT_EQ(call("set_pinned", R"({"pinned":true})"), ok("null"));
    EXPECT_TRUE(window_pinned());
    EXPECT_FALSE(call("set_pinned", R"({"pinned":"false"})"));
    EXPECT_TRUE(window_pinned());
    EXPECT_EQ(call("set_pinned", R"({"pinned":false})"), ok("null"));
    EXPECT_FALSE(window_pinned());
    EXPECT_EQ(call("set_pinned", R"({"pinned":false})"), ok("null"));
    EXPECT_FALSE(window_pinned());
}

TEST_F(DispatchFixture, ExtraMembersAreIgnored) {
    EXPECT_EQ(call("set_pinned", R"({"other":[1,{"x":null}],"pinned":true,"more":"x"})"), ok("null"));
    EXPECT_TRUE(window_pinned());
    EXPECT_EQ(call("get_settings", R"({"period":"month","pinned":"yes"})"), ok(fresh_settings_json));
    EXPECT_EQ(call("get_scan_dirs", R"({"x":1})"), ok("[]"));
    // Commands without arguments never read them, whatever they hold.
    EXPECT_EQ(call("get_settings", "not json at all"), ok(fresh_settings_json));
    EXPECT_EQ(call("trigger_rescan", "\x01", true), ok("0"));
    set_window_pinned(false);
}

TEST_F(DispatchFixture, GetSettingsOnAFreshStore) {
    EXPECT_EQ(call("get_settings"), ok(fresh_settings_json));
}

TEST_F(DispatchFixture, ArgumentErrorsComeBeforeTheStateLookup) {
    states = std::make_shared<shell::StateRegistry>(); // nothing managed
    EXPECT_EQ(call("save_settings", R"({"settings":{}})"),
              error("invalid args `settings` for command `save_settings`: missing field `subscription_cost_eur`"));
    EXPECT_EQ(call("save_settings", R"({"settings":)" + test::valid_settings + "}"),
              error("state not managed for field `db` on command `save_settings`. You must call `.manage()` before "
                    "using this command"));
    EXPECT_EQ(call("get_settings"), error("state not managed for field `db` on command `get_settings`. You must "
                                          "call `.manage()` before using this command"));
    EXPECT_EQ(autostart->enabled + autostart->disabled, 0);
    EXPECT_EQ(call("get_scan_dirs"), ok("[]"));
}

TEST_F(DispatchFixture, PoisonedLockAnswersTheLockingCommandsOnly) {
    poison();
    const std::pair<std::string, std::string> locking[] = {
        {"get_stats_today", "{}"},
        {"get_stats_week", "{}"},
        {"get_stats_month", "{}"},
        {"get_all_time", "{}"},
        {"get_limits", "{}"},
        {"get_burn", "{}"},
        {"get_model_breakdown", R"({"period":"month"})"},
        {"get_project_breakdown", R"({"period":"today"})"},
        {"get_settings", "{}"},
        {"save_settings", R"({"settings":)" + test::valid_settings + "}"},
        {"trigger_rescan", "{}"},
        {"get_real_limits", "{}"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& [command, arguments] : locking) {
            EXPECT_EQ(call(command, arguments), error("poisoned lock: another task failed inside")) << command;
        }
    }
    EXPECT_EQ(autostart->enabled + autostart->disabled, 0) << "the start-at-log-on entry is not touched";
    EXPECT_EQ(call("get_scan_dirs"), ok("[]"));
    EXPECT_EQ(call("set_pinned", R"({"pinned":false})"), ok("null"));
    EXPECT_EQ(call("get_detected_plan"), ok(undetected_plan_json));
}

TEST_F(DispatchFixture, SaveSettingsStoresTheRecordAndSwitchesAutostartEveryTime) {
    EXPECT_EQ(call("save_settings", R"({"settings":)" + test::valid_settings + "}"), ok("null"));
    EXPECT_EQ(autostart->disabled, 1);
    EXPECT_EQ(call("get_settings"),
              ok(R"({"subscription_cost_eur":20.0,"usd_to_eur_rate":0.93,"autostart":false,)"
                 R"("session_limit_tokens":2500000,"weekly_limit_tokens":50000000,"plan":"pro","notify_enabled":true,)"
                 R"("notify_threshold_pct":80.0,"session_key":""})"));
    EXPECT_EQ(call("save_settings", R"({"settings":[21.5,1,true,7,8,"max5","\n",false,90,"sk-\"key\""]})"),
              error("invalid args `settings` for command `save_settings`: invalid type: string \"\\n\", expected a "
                    "boolean"));
    EXPECT_EQ(call("save_settings", R"({"settings":[21.5,1,true,7,8,"max5",false,90,"sk-\"key\""]})"), ok("null"));
    EXPECT_EQ(autostart->enabled, 1);
    EXPECT_EQ(call("save_settings", R"({"settings":[21.5,1,true,7,8,"max5",false,90,"sk-\"key\""]})"), ok("null"));
    EXPECT_EQ(autostart->enabled, 2) << "re-applied although the flag did not change";
    EXPECT_EQ(call("get_settings"),
              ok(R"({"subscription_cost_eur":21.5,"usd_to_eur_rate":1.0,"autostart":true,"session_limit_tokens":7,)"
                 R"("weekly_limit_tokens":8,"plan":"max5","notify_enabled":false,"notify_threshold_pct":90.0,)"
                 R"("session_key":"sk-\"key\""})"));
}

TEST_F(DispatchFixture, DatabaseErrorsAreAnsweredWithTheirText) {
    {
        auto guard = db->lock();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(guard->connection().execute("DELETE FROM settings"));
    }
    EXPECT_EQ(call("get_settings"), error("Query returned no rows"));
    {
        auto guard = db->lock();
        ASSERT_TRUE(guard->connection().execute("DROP TABLE settings"));
    }
    const auto saved = call("save_settings", R"({"settings":)" + test::valid_settings + "}");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("no such table: settings"), std::string::npos) << saved.error();
    EXPECT_EQ(autostart->enabled + autostart->disabled, 0);
}

TEST_F(DispatchFixture, ScanDirsAreTheRootsInOrderAsJsonTexts) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "paths are UTF-16 there: the byte that is no UTF-8 below has no path to be";
    }
    roots = {"/home/dev/.claude/projects", "/srv/logs \"x\"", std::filesystem::path("/srv/back\\slash"),
             std::filesystem::path("/srv/bad\xff")};
    EXPECT_EQ(call("get_scan_dirs"),
              ok(R"(["/home/dev/.claude/projects","/srv/logs \"x\"","/srv/back\\slash","/srv/bad)"
                 "\xef\xbf\xbd"
                 R"("])"));
}

TEST_F(DispatchFixture, ReportsReadTheStoreAtTheEnvironmentsTime) {
    insert_row("a", "2026-06-15T09:00:00.000Z", "claude-opus-4", 2.0);  // today (Paris) and this month
    insert_row("b", "2026-06-02T09:00:00.000Z", "claude-haiku-4", 1.0); // this month only
    insert_row("c", "2026-05-20T09:00:00.000Z", "claude-haiku-4", 4.0); // earlier
    EXPECT_EQ(call("get_stats_today"), ok(R"({"date":"2026-06-15","input_tokens":100,"output_tokens":50,)"
                                          R"("cache_creation_tokens":0,"cache_read_tokens":0,"cost_eur":1.86,)"
                                          R"("sessions":1})"));
    const auto models_today = call("get_model_breakdown", R"({"period":"today","extra":0})");
    ASSERT_TRUE(models_today) << models_today.error();
    EXPECT_NE(models_today->find("claude-opus-4"), std::string::npos);
    EXPECT_EQ(models_today->find("claude-haiku-4"), std::string::npos) << *models_today;
    const auto models_month = call("get_model_breakdown", R"({"period":"month"})");
    ASSERT_TRUE(models_month) << models_month.error();
    EXPECT_NE(models_month->find("claude-haiku-4"), std::string::npos) << *models_month;
    const auto projects = call("get_project_breakdown", R"({"period":"all"})");
    ASSERT_TRUE(projects) << projects.error();
    EXPECT_EQ(projects->front(), '[');
    EXPECT_NE(projects->find("\"proj\""), std::string::npos) << *projects;
    for (const char* command : {"get_stats_week", "get_stats_month", "get_all_time", "get_limits", "get_burn"}) {
        const auto answer = call(command);
        ASSERT_TRUE(answer) << command << ": " << answer.error();
        EXPECT_TRUE(answer->front() == '{' || answer->front() == '[') << command << ": " << *answer;
    }
}

TEST_F(DispatchFixture, DetectedPlanReadsTheAccountFilesAfreshAtEachCall) {
    EXPECT_EQ(call("get_detected_plan"), ok(undetected_plan_json));
    const auto account = dir.path() / ".claude.json";
    account_files = {account};
    test::write_file(account, R"({"oauthAccount":{"organizationType":"individual"}})");
    EXPECT_EQ(call("get_detected_plan"),
              ok(R"({"plan_id":"individual","label":"Inconnu","subscription_cost_eur":20.0,)"
                 R"("session_limit_tokens":5000000,"weekly_limit_tokens":50000000,"detected":false})"));
}

TEST_F(DispatchFixture, RealLimitsAreAnsweredByTheirTaskOncePerCall) {
    const std::size_t before = recorder.answers().size();
    for (int i = 0; i < 2; ++i) {
        shell::invoke([this](shell::Call c) { return dispatch_call(std::move(c), environment); },
                      recorder.make("get_real_limits", "{}", app()));
    }
    ASSERT_TRUE(recorder.wait_for_answers(before + 2));
    const auto answers = recorder.answers();
    ASSERT_EQ(answers.size(), before + 2);
    for (std::size_t i = before; i < answers.size(); ++i) {
        ASSERT_TRUE(answers[i]) << answers[i].error();
        EXPECT_EQ(answers[i]->rfind(R"({"available":false,"error":"Aucun sessionKey configuré")", 0), 0u)
            << *answers[i];
    }
    EXPECT_EQ(recorder.dropped(), 0);
    EXPECT_TRUE(usage_requests->asked.empty());
}

TEST_F(DispatchFixture, RealLimitsAskTheEnvironmentsWebService) {
    {
        auto guard = db->lock();
        Settings settings;
        settings.session_key = " sk-ant-test ";
        ASSERT_TRUE(save_settings_row(guard->connection(), settings));
    }
    account_files = {dir.path() / ".claude.json"};
    test::write_file(account_files[0], R"({"oauthAccount":{"organizationUuid":"org-9"}})");
    usage_requests->answer.available = true;
    usage_requests->answer.session = {42.0, 90};

    EXPECT_EQ(
        call("get_real_limits"),
        ok(R"({"available":true,"error":"","session":{"percent":42.0,"resets_in_minutes":90},)"
           R"("week_all":{"percent":0.0,"resets_in_minutes":0},"week_code":{"percent":0.0,"resets_in_minutes":0}})"));
    std::lock_guard lock(usage_requests->mutex);
    EXPECT_EQ(usage_requests->asked, (std::vector<std::pair<std::string, std::string>>{{"sk-ant-test", "org-9"}}));
}

} // namespace
} // namespace velmora
