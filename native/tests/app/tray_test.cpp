/*
 * Tests the tray icon: how it is built on a fake shell, which icon clicks and menu items it acts
 * on, and what a rescan does to the store, the main window and the tooltip. The Tray fixture opens
 * a store in a temporary folder, sets its dollar-to-euro rate, fixes the clock at noon UTC and
 * builds the tray with one projects folder. choose and click then call the callbacks kept in the
 * icon's description, as the shell would. Stand-alone tests cover a failed build, a rescan over
 * the system environment and a quit with no event loop.
 */
#include "app/tray.h"

#include "ipc/window_pin.h"
#include "support/db_faults.h"
#include "support/fake_app.h"
#include "support/named_zone.h"
#include "support/temp_dir.h"
#include "timeutil/rfc3339.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::EmittedEvent;
using test::FakeApp;
using test::TempDir;

/// One assistant log line of 1,000,000 input tokens of a model priced 3 $ per million, so 3.0 $.
std::string assistant_line(const std::string& uuid, const std::string& timestamp) {
    // The uuid and the timestamp are the only parts that vary, so tests tell lines apart by uuid
    // and place them on today or another day by timestamp.
    return R"({"type":"assistant","uuid":")" + uuid + R"(","sessionId":"s1","timestamp":")" + timestamp +
           R"(","cwd":"/home/dev/proj","message":{"model":"claude-sonnet-4-5","usage":{"input_tokens":1000000,)"
           R"("output_tokens":0,"cache_creation_input_tokens":0,"cache_read_input_tokens":0}}})"
           "\n";
}

TimeContext noon_utc() {
    // The clock stands on the same day as the timestamps the tests treat as today, so a line from
    // the day before is stored but left out of today's total.
    const auto now = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        timeutil::parse_rfc3339("2026-06-10T12:00:00Z").value());
    return TimeContext{[now] { return now; }, test::named_zone("UTC")};
}

/// The tray built on a fake shell, with a store and a projects folder in a temporary folder.
class Tray : public ::testing::Test {
protected:
    // Members initialise in declaration order, so dir exists before the paths are built on it and
    // before the store is opened. Destruction runs in reverse, closing the store before the folder
    // is removed.
    TempDir dir;
    FakeApp fake;
    std::filesystem::path store_path = dir.path() / "velmora.db";
    std::filesystem::path projects = dir.path() / "projects";
    SharedDbState db = open_db_state(store_path.string()).value();

    void SetUp() override {
        std::filesystem::create_directories(projects);
        {
            // The braces release the guard before the tray is built.
            auto guard = db->lock();
            ASSERT_TRUE(guard);
            // Every tooltip total is the day's dollar cost times this rate, so a 3.0 $ day shows
            // 1.50.
            ASSERT_TRUE(guard->connection().execute("UPDATE settings SET usd_to_eur_rate = 0.5"));
        }
        const auto built =
            build_tray(fake.app, db, TrayEnvironment{.projects_roots = [this] { return roots(); }, .time = noon_utc()});
        ASSERT_TRUE(built) << built.error();
        ASSERT_TRUE(fake.shell->tray());
    }

    std::vector<std::filesystem::path> roots() const { return {projects}; }

    const shell::TrayIconDescription& description() const { return fake.shell->tray()->description(); }

    // Menu events and icon events go straight to the stored callbacks; no event loop runs in these
    // tests.
    void choose(const std::string& id) { description().on_menu_event(fake.app, shell::MenuEvent{id}); }

    void click(shell::TrayEvent event) { description().on_icon_event(*fake.shell->tray(), event); }

    /// Rows in the store, counted over a connection of its own.
    std::int64_t stored_rows() {
        // A fresh connection skips the shared lock, so the count still works after poison() and
        // sees only rows the rescan actually wrote to the store file.
        auto other = sqlite::Connection::open(store_path.string()).value();
        auto query = other.prepare_cached("SELECT COUNT(*) FROM usage_entries").value();
        EXPECT_TRUE(query.step().value());
        return query.column_i64(0).value();
    }

    void poison() {
        test::poison(*db);
        ASSERT_TRUE(db->is_poisoned());
    }
};

// A rescan sends payload "0" to the main window whatever it stored, as the cases with two rows and
// with none both expect.
const EmittedEvent reload_main{"main", "usage-updated", "0"};
const std::string tooltip_zero = "Velmora \u2014 0.00\u20ac aujourd'hui";

TEST_F(Tray, IsBuiltWithItsIdIconTooltipAndMenu) {
    EXPECT_EQ(description().id, "velmora-tray");
    EXPECT_EQ(description().icon.rgba, fake.shell->default_window_icon().rgba);
    EXPECT_EQ(description().icon.width, 16u);
    EXPECT_EQ(description().tooltip, "Velmora");
    EXPECT_FALSE(description().menu_on_left_click);
    // ASSERT rather than EXPECT: the loop indexes expected by the menu's size, so a longer menu
    // would read past the table.
    ASSERT_EQ(description().menu.size(), 4u);
    const struct {
        const char* id;
        const char* label;
        bool separator;
    } expected[] = {
        {"toggle", "Afficher / Masquer", false},
        {"rescan", "Rescanner les logs", false},
        {"", "", true},
        {"quit", "Quitter", false},
    };
    for (std::size_t i = 0; i < description().menu.size(); ++i) {
        EXPECT_EQ(description().menu[i].id, expected[i].id) << i;
        EXPECT_EQ(description().menu[i].label, expected[i].label) << i;
        EXPECT_EQ(description().menu[i].separator, expected[i].separator) << i;
    }
    EXPECT_TRUE(fake.shell->tooltips().empty()); // the start-up step refreshes it
}

TEST(TrayBuild, FailsWithTheFrameworksError) {
    TempDir dir;
    FakeApp fake;
    fake.shell->tray_failure = "no tray host";
    auto db = open_db_state((dir.path() / "velmora.db").string()).value();
    // The two-argument build uses the default environment, and the shell's error text comes back
    // unchanged.
    const auto built = build_tray(fake.app, db);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "no tray host");
}

TEST_F(Tray, LeftClickOnReleaseTogglesTheWindow) {
    using shell::TrayEvent;
    // Only a left click on release toggles. The first positions, shows and focuses the window, and
    // the second hides it, so only its last call is checked.
    click({TrayEvent::Kind::click, TrayEvent::Button::left, TrayEvent::ButtonState::up});
    EXPECT_EQ(fake.shell->main_window->calls, (std::vector<std::string>{"position 1528,532", "show", "focus"}));
    click({TrayEvent::Kind::click, TrayEvent::Button::left, TrayEvent::ButtonState::up});
    EXPECT_EQ(fake.shell->main_window->calls.back(), "hide");
}

TEST_F(Tray, IgnoresEveryOtherIconEvent) {
    using shell::TrayEvent;
    // Each event differs from the toggling one in a single field: the button state, the button or
    // the kind.
    const TrayEvent ignored[] = {
        {TrayEvent::Kind::click, TrayEvent::Button::left, TrayEvent::ButtonState::down},
        {TrayEvent::Kind::click, TrayEvent::Button::right, TrayEvent::ButtonState::up},
        {TrayEvent::Kind::click, TrayEvent::Button::middle, TrayEvent::ButtonState::up},
        {TrayEvent::Kind::double_click, TrayEvent::Button::left, TrayEvent::ButtonState::up},
        {TrayEvent::Kind::enter, TrayEvent::Button::left, TrayEvent::ButtonState::up},
        {TrayEvent::Kind::move, TrayEvent::Button::left, TrayEvent::ButtonState::up},
        {TrayEvent::Kind::leave, TrayEvent::Button::left, TrayEvent::ButtonState::up},
    };
    for (const TrayEvent& event : ignored) {
        click(event);
    }
    EXPECT_TRUE(fake.shell->main_window->calls.empty());
}

TEST_F(Tray, ToggleItemShowsAndHidesTheWindow) {
    choose("toggle");
    EXPECT_EQ(fake.shell->main_window->calls, (std::vector<std::string>{"position 1528,532", "show", "focus"}));
    choose("toggle");
    EXPECT_EQ(fake.shell->main_window->calls.back(), "hide");
}

TEST_F(Tray, RescanStoresTheLogsThenTellsTheWindowAndRefreshesTheTooltip) {
    // Both lines are stored whatever their day; only the tooltip looks at the date.
    test::write_file(projects / "proj" / "session.jsonl", assistant_line("a1", "2026-06-10T08:00:00.000Z") +
                                                              assistant_line("a2", "2026-06-09T08:00:00.000Z"));
    choose("rescan");
    EXPECT_EQ(stored_rows(), 2);
    EXPECT_EQ(fake.shell->events(), std::vector<EmittedEvent>{reload_main});
    // Only today's 3.0 $ counts, at 0.5 € per dollar.
    EXPECT_EQ(fake.shell->tooltips(), std::vector<std::string>{"Velmora \u2014 1.50\u20ac aujourd'hui"});
}

TEST_F(Tray, RescanWithNothingNewStillTellsTheWindowAndRefreshes) {
    choose("rescan"); // no log at all
    test::write_file(projects / "proj" / "session.jsonl", assistant_line("a1", "2026-06-10T08:00:00.000Z"));
    choose("rescan");
    choose("rescan"); // the same line again
    // The repeated line adds no row, yet every rescan, including the empty first one, sends the
    // event and sets the tooltip, so each list holds three entries.
    EXPECT_EQ(stored_rows(), 1);
    EXPECT_EQ(fake.shell->events(), (std::vector<EmittedEvent>{reload_main, reload_main, reload_main}));
    const std::string today = "Velmora \u2014 1.50\u20ac aujourd'hui";
    EXPECT_EQ(fake.shell->tooltips(), (std::vector<std::string>{tooltip_zero, today, today}));
}

TEST_F(Tray, RescanWithAPoisonedLockStoresNothingButStillTellsTheWindow) {
    test::write_file(projects / "proj" / "session.jsonl", assistant_line("a1", "2026-06-10T08:00:00.000Z"));
    poison();
    // The rescan cannot lock the store, so nothing is stored; the event and a zero tooltip follow
    // all the same.
    choose("rescan");
    EXPECT_EQ(stored_rows(), 0);
    EXPECT_EQ(fake.shell->events(), std::vector<EmittedEvent>{reload_main});
    EXPECT_EQ(fake.shell->tooltips(), std::vector<std::string>{tooltip_zero});
}

TEST_F(Tray, RescanWhoseBatchFailsStillTellsTheWindow) {
    test::write_file(projects / "proj" / "session.jsonl", assistant_line("a1", "2026-06-10T08:00:00.000Z"));
    {
        auto guard = db->lock();
        ASSERT_TRUE(guard);
        // Without the table the rescan's write fails; the window is still told and the total reads
        // as zero.
        ASSERT_TRUE(guard->connection().execute("DROP TABLE usage_entries"));
    }
    choose("rescan");
    EXPECT_EQ(fake.shell->events(), std::vector<EmittedEvent>{reload_main});
    EXPECT_EQ(fake.shell->tooltips(), std::vector<std::string>{tooltip_zero});
}

TEST_F(Tray, RescanHandsItsWholeWorkToTheRunnerWhenOneIsSet) {
    std::vector<std::function<void()>> handed;
    // A second tray is built on the same fake shell, with a runner that keeps the rescan's work
    // instead of running it.
    const auto built = build_tray(
        fake.app, db,
        TrayEnvironment{.projects_roots = [this] { return roots(); },
                        .time = noon_utc(),
                        .run_rescan = [&handed](std::function<void()> work) { handed.push_back(std::move(work)); }});
    ASSERT_TRUE(built) << built.error();
    test::write_file(projects / "proj" / "session.jsonl", assistant_line("a1", "2026-06-10T08:00:00.000Z"));
    choose("rescan");
    ASSERT_EQ(handed.size(), 1u);
    // Until the work runs, choosing rescan stores nothing, sends nothing and leaves the tooltip
    // alone.
    EXPECT_EQ(stored_rows(), 0);
    EXPECT_TRUE(fake.shell->events().empty());
    EXPECT_TRUE(fake.shell->tooltips().empty());
    // Running the kept work does the whole rescan, so the row, the event and the tooltip appear
    // together.
    handed.front()();
    EXPECT_EQ(stored_rows(), 1);
    EXPECT_EQ(fake.shell->events(), std::vector<EmittedEvent>{reload_main});
    EXPECT_EQ(fake.shell->tooltips(), std::vector<std::string>{"Velmora \u2014 1.50\u20ac aujourd'hui"});
    choose("toggle");
    EXPECT_EQ(handed.size(), 1u) << "only the rescan goes to the runner";
}

TEST_F(Tray, OnTheRunningSystemTheRescanFindsAProjectsFolderMadeAfterTheStart) {
    const test::EmptyLogHome empty_home;
    const test::TempDir& home = empty_home.home;
    // The environment is made before the variable is set, yet the second rescan finds the new
    // folder, so the system roots are looked up at each rescan.
    const TrayEnvironment system = TrayEnvironment::system();
    handle_menu_event(fake.app, shell::MenuEvent{"rescan"}, db, system);
    EXPECT_EQ(stored_rows(), 0);

    // Claude Code's first run, in a folder of its configuration variable.
    const auto config = home / "cc";
    test::ScopedEnv claude_dir("CLAUDE_CONFIG_DIR", config.c_str());
    test::write_file(config / "projects" / "p" / "s.jsonl", assistant_line("a1", "2026-06-10T08:00:00.000Z"));
    handle_menu_event(fake.app, shell::MenuEvent{"rescan"}, db, system);
    EXPECT_EQ(stored_rows(), 1);
}

TEST_F(Tray, QuitAsksTheEventLoopToEndWithCodeZero) {
    choose("quit");
    EXPECT_EQ(fake.shell->exit_requests(), std::vector<int>{0});
}

TEST_F(Tray, UnknownItemsDoNothing) {
    // Ids match exactly, so a different case, a trailing space and the separator's empty id are
    // all ignored.
    for (const char* id : {"", "Quit", "TOGGLE", "rescan ", "separator", "other"}) {
        choose(id);
    }
    EXPECT_TRUE(fake.shell->events().empty());
    EXPECT_TRUE(fake.shell->tooltips().empty());
    EXPECT_TRUE(fake.shell->exit_requests().empty());
    EXPECT_TRUE(fake.shell->main_window->calls.empty());
    EXPECT_EQ(stored_rows(), 0);
}

TEST(TrayQuit, EndsTheProcessWithCodeZeroWhenTheExitRequestFails) {
    // The threadsafe style starts the death test's child as a fresh run of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    auto db = open_db_state((dir.path() / "velmora.db").string()).value();
    // The headless shell has no event loop: its exit request fails.
    const shell::AppHandle app(shell::AppParts{});
    // When the exit request fails, the handler ends the process itself with code 0, even with an
    // empty environment.
    EXPECT_EXIT(handle_menu_event(app, shell::MenuEvent{"quit"}, db, TrayEnvironment{}), ::testing::ExitedWithCode(0),
                "");
}

} // namespace
} // namespace velmora
