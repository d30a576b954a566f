#include "ipc/settings_commands.h"

#include "dispatch_fixture.h"
#include "platform/autostart.h"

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

TEST(ScanDirsJson, AnEmptyListIsAnEmptyArray) {
    EXPECT_EQ(scan_dirs_json({}), "[]");
}

} // namespace
} // namespace velmora
