/*
 * Drives setup_app on a fake shell whose data folder lies in a temporary directory. Every outside
 * dependency comes through SetupEnvironment callbacks that record their name in effects.
 * start_thread runs each body at once, so the recorded order shows when each thread starts
 * relative to plan detection, the roots lookup and the lines written to err. Tests check the store
 * on disk, the text in err, the state registered under "db", the start-at-log-on calls, the tray
 * and its tooltips, and where each failure stops start-up.
 */
#include "app/setup.h"

#include "app/tooltip.h"
#include "support/fake_app.h"
#include "support/named_zone.h"
#include "support/temp_dir.h"
#include "timeutil/rfc3339.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace velmora {
namespace {

using test::FakeApp;
using test::TempDir;
using Effects = std::vector<std::string>;

// The tooltip for a zero cost today; tests that check tooltips after start-up expect exactly this
// one.
const std::string tooltip_zero = "Velmora \u2014 0.00\u20ac aujourd'hui";

/// The start-up step on a fake shell whose data folder lies in a temporary folder, with every outside effect
/// recorded: plan detection, folder list, thread starts and the two thread bodies (run at once, in order).
class SetupApp : public ::testing::Test {
protected:
    TempDir dir;
    FakeApp fake;
    // Given to the fake shell in SetUp; store_path is where setup_app is expected to create the
    // database.
    std::filesystem::path data = dir.path() / "share" / "com.quimbel.velmora";
    std::filesystem::path store_path = data / "velmora.db";
    std::ostringstream err;
    Effects effects;
    // What the detect callback returns; it starts undetected, so tests that leave it alone see no
    // plan line in err.
    account::DetectedPlan detected = account::undetected_plan();
    std::vector<std::filesystem::path> roots;
    std::string err_seen_by_watcher;
    std::string err_seen_by_monitor;
    // Filled by the watcher and monitor callbacks, so tests can compare them with the state
    // registered under "db".
    SharedDbState watcher_db;
    SharedDbState monitor_db;
    SetupEnvironment environment;

    void SetUp() override {
        fake.shell->data_dir = data;
        environment.detect_plan = [this] {
            effects.emplace_back("detect");
            return detected;
        };
        environment.projects_roots = [this] {
            effects.emplace_back("roots");
            return roots;
        };
        environment.rediscover_projects_roots = [this] {
            effects.emplace_back("rediscover");
            return roots;
        };
        // A fixed clock in the UTC zone keeps the start-up tooltip independent of the real date.
        const auto now = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            timeutil::parse_rfc3339("2026-06-10T12:00:00Z").value());
        environment.time = TimeContext{[now] { return now; }, test::named_zone("UTC")};
        // Runs each body synchronously, so "thread" in effects is immediately followed by the
        // body's own name.
        environment.start_thread = [this](std::function<void()> body) {
            effects.emplace_back("thread");
            body();
        };
        environment.watcher = [this](shell::AppHandle, SharedDbState db) {
            effects.emplace_back("watcher");
            // A snapshot of err at the moment this body runs; it shows whether the scan roots line
            // was written before this thread started.
            err_seen_by_watcher = err.str();
            watcher_db = std::move(db);
        };
        environment.monitor = [this](shell::AppHandle, SharedDbState db) {
            effects.emplace_back("monitor");
            err_seen_by_monitor = err.str();
            monitor_db = std::move(db);
        };
        environment.err = &err;
    }

    std::expected<void, std::string> setup() { return setup_app(fake.app, environment); }

    /// A store left by an earlier start, changed by `sql`.
    void earlier_store(const std::string& sql) {
        std::filesystem::create_directories(data);
        // Opened through open_store, so the tables that the SQL names exist before it runs.
        auto db = open_store(store_path.string()).value();
        const auto done = db.execute(sql);
        ASSERT_TRUE(done) << done.error().message;
    }

    /// The settings row as stored, read over a connection of its own.
    Settings stored_settings() {
        // A separate plain connection, so the check reads what was committed to the file.
        auto db = sqlite::Connection::open(store_path.string()).value();
        const auto settings = load_settings(db);
        EXPECT_TRUE(settings) << settings.error().message;
        return settings.value_or(Settings{});
    }
};

TEST_F(SetupApp, FirstStartCreatesTheStoreAndAppliesTheDetectedPlan) {
    const auto account = dir.path() / "home" / ".claude.json";
    // An account file naming an organization type; the detect callback below reads it through
    // detect_plan instead of returning the fixture's plan.
    test::write_file(account, R"({"oauthAccount":{"organizationType":"claude_max_20"}})");
    environment.detect_plan = [&] {
        effects.emplace_back("detect");
        return account::detect_plan({account}, account::read_utf8_file);
    };

    const auto started = setup();
    ASSERT_TRUE(started) << started.error();

    EXPECT_TRUE(std::filesystem::is_regular_file(store_path));
    Settings expected;
    expected.plan = "claude_max_20";
    // The cost and both token limits come from the detected plan; every other field keeps its
    // Settings default.
    expected.subscription_cost_eur = 200.0;
    expected.session_limit_tokens = 50000000;
    expected.weekly_limit_tokens = 500000000;
    EXPECT_EQ(stored_settings(), expected);
    EXPECT_EQ(err.str(), "plan auto-d\u00e9tect\u00e9: Claude Max 20\u00d7 (200\u20ac/mois)\nscan roots: []\n");

    // The same shared state must be registered under "db" and handed to both threads.
    const auto registered = fake.states->state<DbState>("db");
    ASSERT_TRUE(registered);
    EXPECT_EQ(watcher_db, registered);
    EXPECT_EQ(monitor_db, registered);
    EXPECT_EQ(fake.autostart->calls(), Effects{"enable"});
    ASSERT_TRUE(fake.shell->tray());
    EXPECT_EQ(fake.shell->tray()->id(), "velmora-tray");
    EXPECT_EQ(fake.shell->tooltips(), Effects{tooltip_zero});
}

TEST_F(SetupApp, StartsTheWatcherBeforeTheScanRootsLineAndTheMonitorAfterIt) {
    roots = {"/home/dev/.claude/projects"};
    ASSERT_TRUE(setup());
    // Detection comes before any thread, the watcher starts before the roots are asked for, and
    // the monitor starts after them.
    EXPECT_EQ(effects, (Effects{"detect", "thread", "watcher", "roots", "thread", "monitor"}));
    EXPECT_EQ(err_seen_by_watcher, "");
    EXPECT_EQ(err_seen_by_monitor, "scan roots: [\"/home/dev/.claude/projects\"]\n");
    // The tray exists and shows today's cost before either thread runs.
    EXPECT_EQ(fake.shell->tooltips(), Effects{tooltip_zero});
}

TEST_F(SetupApp, TheTraysRescanRunsWhereTheEnvironmentSays) {
    std::vector<std::function<void()>> handed;
    environment.run_tray_rescan = [&handed](std::function<void()> work) { handed.push_back(std::move(work)); };
    ASSERT_TRUE(setup());
    const auto before = fake.shell->tooltips().size();
    // Simulates choosing the rescan item through the handler of the tray's description.
    fake.shell->tray()->description().on_menu_event(fake.app, shell::MenuEvent{"rescan"});
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_TRUE(fake.shell->events().empty()) << "nothing done before the work runs";
    // Running the handed work emits one usage-updated event to the main window and adds one
    // tooltip.
    handed.front()();
    EXPECT_EQ(fake.shell->events(), (std::vector<test::EmittedEvent>{{"main", "usage-updated", "0"}}));
    EXPECT_EQ(fake.shell->tooltips().size(), before + 1);
}

TEST_F(SetupApp, TheTraysRescanFindsTheFoldersAgain) {
    ASSERT_TRUE(setup());
    effects.clear();
    fake.shell->tray()->description().on_menu_event(fake.app, shell::MenuEvent{"rescan"});
    // A rescan asks rediscover_projects_roots, not projects_roots, and does not detect the plan
    // again.
    EXPECT_EQ(effects, Effects{"rediscover"});
}

TEST_F(SetupApp, WritesThePlanCostAsItsShortestDecimalText) {
    const struct {
        double cost;
        const char* text;
    } cases[] = {{200.0, "200"}, {17.5, "17.5"}, {0.1, "0.1"}, {0.0, "0"}, {1e21, "1000000000000000000000"}};
    int run = 0;
    // Each case gets a fresh data folder, so the store starts empty and the plan is detected and
    // written every run; 1e21 checks that a large cost is written in full digits, not in exponent
    // form.
    for (const auto& c : cases) {
        fake.shell->data_dir = dir.path() / ("run-" + std::to_string(++run));
        detected = account::DetectedPlan{"team", "Claude Team", c.cost, 1, 2, true};
        // Cleared so that each case compares only its own output.
        err.str("");
        ASSERT_TRUE(setup());
        EXPECT_EQ(err.str(), std::string("plan auto-d\u00e9tect\u00e9: Claude Team (") + c.text +
                                 "\u20ac/mois)\nscan roots: []\n");
    }
}

TEST_F(SetupApp, WritesThePlanLineEvenWhenTheSaveFails) {
    // A trigger that aborts every update of settings makes saving the plan fail; setup still
    // succeeds, the stored plan stays empty and the plan line is still written.
    earlier_store("CREATE TRIGGER frozen BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'frozen'); END");
    detected = account::plan_for_organization_type("claude_pro");
    ASSERT_TRUE(setup());
    EXPECT_EQ(stored_settings().plan, "");
    EXPECT_EQ(err.str(), "plan auto-d\u00e9tect\u00e9: Claude Pro (20\u20ac/mois)\nscan roots: []\n");
}

TEST_F(SetupApp, KeepsAStoredPlanWithoutDetecting) {
    // A plan already stored means detect is never called, and neither the plan nor the cost is
    // overwritten.
    earlier_store("UPDATE settings SET plan = 'claude_pro', subscription_cost_eur = 21.5");
    detected = account::plan_for_organization_type("claude_max_20");
    ASSERT_TRUE(setup());
    EXPECT_EQ(effects, (Effects{"thread", "watcher", "roots", "thread", "monitor"}));
    EXPECT_EQ(stored_settings().plan, "claude_pro");
    EXPECT_EQ(stored_settings().subscription_cost_eur, 21.5);
    EXPECT_EQ(err.str(), "scan roots: []\n");
}

TEST_F(SetupApp, LeavesTheSettingsAloneWhenNothingIsDetectedAndTriesAgainNextStart) {
    // An organization type that gives no detected plan: settings keep their defaults and only the
    // roots line is written.
    detected = account::plan_for_organization_type("individual");
    ASSERT_FALSE(detected.detected);
    ASSERT_TRUE(setup());
    EXPECT_EQ(stored_settings(), Settings{});
    EXPECT_EQ(err.str(), "scan roots: []\n");

    // Nothing was saved, so a second start on the same store runs detection again.
    ASSERT_TRUE(setup());
    EXPECT_EQ(std::count(effects.begin(), effects.end(), "detect"), 2);
}

TEST_F(SetupApp, SwitchesStartAtLogOnAfterTheStoredSetting) {
    const struct {
        const char* stored;
        Effects calls;
    } cases[] = {
        {"0", {"disable"}},
        {"1", {"enable"}},
        {"2", {"enable"}},
        {"'yes'", {"enable"}}, // unreadable settings count as on
    };
    int run = 0;
    // Each case gets its own folder and a fresh FakeApp, so the earlier store and the recorded
    // autostart calls belong to that case alone.
    for (const auto& c : cases) {
        data = dir.path() / ("run-" + std::to_string(++run));
        store_path = data / "velmora.db";
        FakeApp fresh;
        fresh.shell->data_dir = data;
        earlier_store(std::string("UPDATE settings SET autostart = ") + c.stored);
        ASSERT_TRUE(setup_app(fresh.app, environment));
        EXPECT_EQ(fresh.autostart->calls(), c.calls) << c.stored;
    }
}

TEST_F(SetupApp, UnreadableSettingsSkipThePlanDetection) {
    // With the settings row unreadable, setup_app skips detection altogether and the tooltip still
    // shows zero.
    earlier_store("UPDATE settings SET autostart = 'yes'");
    ASSERT_TRUE(setup());
    EXPECT_EQ(std::count(effects.begin(), effects.end(), "detect"), 0);
    EXPECT_EQ(fake.shell->tooltips(), Effects{tooltip_zero});
}

TEST_F(SetupApp, IgnoresAFailingStartAtLogOnFacility) {
    // The failing autostart call is made once, and start-up still goes on to start both threads.
    fake.autostart->fail = true;
    ASSERT_TRUE(setup());
    EXPECT_EQ(fake.autostart->calls(), Effects{"enable"});
    EXPECT_EQ(effects.back(), "monitor");
}

TEST_F(SetupApp, FailsOnAFileThatIsNotADatabase) {
    // 4096 bytes of filler that SQLite rejects; setup fails before it registers state, touches
    // autostart, builds the tray, records any effect or writes to err.
    test::write_file(store_path, std::string(4096, 'x'));
    const auto started = setup();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "file is not a database");
    EXPECT_FALSE(fake.states->state<DbState>("db"));
    EXPECT_TRUE(fake.autostart->calls().empty());
    EXPECT_FALSE(fake.shell->tray());
    EXPECT_TRUE(effects.empty());
    EXPECT_EQ(err.str(), "");
}

TEST_F(SetupApp, FailsWhenTheDataFolderCannotBeCreated) {
    // A regular file where a parent folder must go makes creating the data folder fail.
    test::write_file(dir.path() / "taken", "a file where a folder should be");
    fake.shell->data_dir = dir.path() / "taken" / "com.quimbel.velmora";
    const auto started = setup();
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("cannot create ")) << started.error();
    EXPECT_TRUE(effects.empty());
}

TEST_F(SetupApp, FailsWhenTheTrayCannotBeBuilt) {
    fake.shell->tray_failure = "no tray host";
    const auto started = setup();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "no tray host");
    // What was done before the tray stays done; no thread is started.
    EXPECT_TRUE(fake.states->state<DbState>("db"));
    EXPECT_EQ(fake.autostart->calls(), Effects{"enable"});
    EXPECT_TRUE(fake.shell->tooltips().empty());
    // Detection already ran, but neither thread was started.
    EXPECT_EQ(effects, Effects{"detect"});
}

TEST_F(SetupApp, WritesTheScanRootsInListOrderWithQuotesAndBackslashesEscaped) {
    const struct {
        std::vector<std::filesystem::path> roots;
        const char* line;
    } cases[] = {
        {{}, "scan roots: []\n"},
        {{"/home/dev/.claude/projects"}, "scan roots: [\"/home/dev/.claude/projects\"]\n"},
        {{"/b/projects", "/a/x\\y \"z\""}, "scan roots: [\"/b/projects\", \"/a/x\\\\y \\\"z\\\"\"]\n"},
    };
    // The third case checks the separator between entries, that list order is kept, and that each
    // backslash and quote gets a backslash before it.
    for (const auto& c : cases) {
        roots = c.roots;
        err.str("");
        ASSERT_TRUE(setup());
        EXPECT_EQ(err.str(), c.line);
    }
}

TEST_F(SetupApp, AThreadThatCannotBeStartedEndsTheProcess) {
    // With the threadsafe style, gtest runs the death check in a fresh execution of the test
    // binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_DEATH matches its pattern against the child's stderr, so setup writes there in this
    // test.
    environment.err = &std::cerr;
    for (const char* refused : {"watcher", "monitor"}) {
        int starts = 0;
        // The watcher's thread is the first start and the monitor's the second, so refusing that
        // start stands for each thread failing in turn.
        const int refused_start = std::string(refused) == "watcher" ? 1 : 2;
        environment.start_thread = [&](std::function<void()> body) {
            if (++starts == refused_start) {
                // The error std::thread raises when no thread can be created; setup must end the
                // process with a message naming the thread.
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            body();
        };
        EXPECT_DEATH((void)setup(), std::string("cannot start the ") + refused + " thread");
    }
}

} // namespace
} // namespace velmora
