/*
 * Tests the background monitor, whose cycles refresh the projects folders without the lock and
 * then import new log entries under it. A cycle tells the main window how many rows changed and
 * refreshes the tray tooltip without the lock. It then checks the session and week limits against
 * per-window cooldowns. The first cycle reports "0" even when it stored rows and notifies nothing;
 * run_monitor_with runs it at once, then sleeps 30 s before each further cycle. MonitorEnvironment
 * injects the importer, a fixed noon, a no-op sleep, a hand-moved clock, the cooldowns and
 * recording tooltip and error writers. Poisoned locks, refused inserts and a deleted or replaced
 * store are covered too.
 */
#include "app/background_threads.h"

#include "app/limit_notification.h"
#include "app/storage_failure.h"
#include "importer/log_import.h"
#include "platform/fs.h"
#include "sources/projects_folders.h"
#include "support/db_faults.h"
#include "support/fake_shell.h"
#include "support/log_lines.h"
#include "support/named_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::EmittedEvent;
using test::FakeNotifier;
using test::FakeShell;
using test::LogLine;
using Shown = FakeNotifier::Shown;

/// Thrown by the test's sleep to leave the monitor's endless loop.
struct StopMonitor {};

const std::chrono::system_clock::time_point noon = date::sys_days{date::year{2026} / 6 / 15} + 12h;
// An hour before noon, so each entry falls inside both the session and the week windows.
const std::string an_hour_ago = "2026-06-15T11:00:00.000Z";

/// True when another thread can take the lock within a second: nobody holds it.
class MonitorTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path logs = dir / "projects";
    SharedDbState db = open_db_state((dir / "velmora.db").string()).value();
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    shell::AppHandle app{shell::AppParts{.shell = shell, .notifier = notifier}};
    // Behind a pointer so a case can swap in fresh cooldowns and point env.cooldowns at them.
    std::unique_ptr<NotificationCooldowns> cooldowns = std::make_unique<NotificationCooldowns>();
    // The value env.clock returns; tests move it by hand to step through cooldowns.
    std::chrono::steady_clock::time_point monotonic{std::chrono::hours(1000)};
    /// For each tooltip refresh, how many events had been sent before it.
    std::vector<std::size_t> tooltip_refreshes;
    bool lock_held_while_refreshing = false;
    std::vector<std::string> error_lines;
    MonitorEnvironment env{
        .import_new_entries =
            [this](DbState::Guard& guard) { return importer::import_new_entries(guard, {logs}).changed_rows; },
        .time = TimeContext{[] { return noon; }, test::named_zone("UTC")},
        .sleep = [](std::chrono::seconds) {},
        .clock = [this] { return monotonic; },
        .cooldowns = cooldowns.get(),
        .refresh_tooltip =
            [this](const shell::AppHandle&, const SharedDbState& state) {
                // Accumulates with ||, so one refresh under the lock keeps the flag set for the
                // rest of the test.
                lock_held_while_refreshing = lock_held_while_refreshing || !test::lock_is_free(state);
                // Recording how many events came before each refresh shows its place: a value of 1
                // means it followed the first event.
                tooltip_refreshes.push_back(shell->events().size());
            },
        .write_error_line = [this](std::string_view line) { error_lines.emplace_back(line); },
    };

    /// Appends entries of `tokens` tokens each (input only), stamped an hour before noon, to `file`.
    void add_entries(const std::string& file, const std::vector<std::string>& uuids, std::int64_t tokens = 10) {
        std::vector<LogLine> lines;
        for (const auto& uuid : uuids) {
            lines.push_back(LogLine{.uuid = uuid, .input = tokens, .output = 0, .timestamp = an_hour_ago});
        }
        std::filesystem::create_directories(logs);
        // Appends, so later calls add lines after those already imported.
        std::ofstream out(logs / file, std::ios::app | std::ios::binary);
        out << test::log_text(lines);
    }

    void change_settings(const std::function<void(Settings&)>& change) {
        auto guard = db->lock().value();
        Settings settings = load_settings(guard.connection()).value();
        change(settings);
        ASSERT_TRUE(save_settings_row(guard.connection(), settings));
    }

    /// Session and week limits of 1000 tokens each, the threshold at `threshold`.
    void small_limits(double threshold = 80.0) {
        // With 1000-token limits, 850 tokens are 85 % and 900 are 90 % of each window.
        change_settings([threshold](Settings& s) {
            s.session_limit_tokens = 1000;
            s.weekly_limit_tokens = 1000;
            s.notify_threshold_pct = threshold;
        });
    }

    std::int64_t stored_rows() {
        auto guard = db->lock().value();
        auto count = guard->prepare_cached("SELECT COUNT(*) FROM usage_entries").value();
        EXPECT_TRUE(count.step().value());
        return count.column_i64(0).value();
    }

    void poison() {
        test::poison(*db);
        ASSERT_TRUE(db->is_poisoned());
    }

    [[nodiscard]] static EmittedEvent to_main(std::string payload) {
        return EmittedEvent{"main", "usage-updated", std::move(payload)};
    }
};

TEST_F(MonitorTest, FirstCycleSendsZeroEvenWhenItStoredRowsAndNotifiesNothing) {
    small_limits();
    add_entries("a.jsonl", {"u1", "u2"}, 900);
    // Two entries of 900 tokens are 180 % of both limits, yet the first cycle neither notifies nor
    // reports the rows.
    monitor_first_cycle(app, db, env);

    EXPECT_EQ(stored_rows(), 2);
    EXPECT_EQ(shell->events(), std::vector{to_main("0")});
    EXPECT_EQ(tooltip_refreshes, std::vector<std::size_t>{1});
    EXPECT_TRUE(notifier->shown().empty());
    EXPECT_FALSE(lock_held_while_refreshing);
}

TEST_F(MonitorTest, FirstCycleOnAPoisonedLockStillSendsZeroAndRefreshes) {
    add_entries("a.jsonl", {"u1"});
    // Poisoned after the log is written, so there is something to import but the cycle cannot take
    // the lock.
    poison();
    monitor_first_cycle(app, db, env);
    EXPECT_EQ(shell->events(), std::vector{to_main("0")});
    EXPECT_EQ(tooltip_refreshes.size(), 1U);
}

TEST_F(MonitorTest, ACycleWithNewRowsTellsMainThenRefreshesTheTooltip) {
    add_entries("a.jsonl", {"u1"});
    monitor_first_cycle(app, db, env);
    add_entries("a.jsonl", {"u2", "u3"});
    add_entries("b.jsonl", {"u4"});
    monitor_cycle(app, db, env);

    // The second event counts the three rows added since the first cycle, across both files.
    EXPECT_EQ(shell->events(), (std::vector{to_main("0"), to_main("3")}));
    EXPECT_EQ(tooltip_refreshes, (std::vector<std::size_t>{1, 2}));
    EXPECT_FALSE(lock_held_while_refreshing);
}

TEST_F(MonitorTest, EveryCycleLooksForNewProjectsFoldersBeforeItsImportAndWithoutTheLock) {
    std::vector<std::string> steps;
    // Records whether the lock was free when the folders were refreshed.
    env.refresh_projects_roots = [&] { steps.push_back(test::lock_is_free(db) ? "refresh" : "refresh under lock"); };
    env.import_new_entries = [&](DbState::Guard&) -> std::int64_t {
        steps.emplace_back("import");
        return 0;
    };
    monitor_first_cycle(app, db, env);
    monitor_cycle(app, db, env);
    poison();
    // On the poisoned lock the refresh still runs but the import does not.
    monitor_cycle(app, db, env);
    EXPECT_EQ(steps, (std::vector<std::string>{"refresh", "import", "refresh", "import", "refresh"}));
}

TEST_F(MonitorTest, AProjectsFolderMadeAfterTheStartIsImportedByTheNextCycle) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "the profile there is Windows' known folder, not HOME (tests/windows imports under it)";
    }
    const test::EmptyLogHome empty_home;
    const test::TempDir& home = empty_home.home;
    sources::ProjectsFolders folders(sources::platform_discovery_probes());
    // Only the folder list changes; the import reads whichever roots it holds at that moment.
    env.refresh_projects_roots = [&] { (void)folders.refresh_local(); };
    env.import_new_entries = [&](DbState::Guard& guard) {
        return importer::import_new_entries(guard, folders.roots()).changed_rows;
    };
    monitor_first_cycle(app, db, env);
    EXPECT_EQ(stored_rows(), 0);

    // Claude Code's first run.
    logs = home / ".claude" / "projects";
    // logs now points at a folder under the empty home that did not exist when the first cycle
    // ran.
    add_entries("s.jsonl", {"u1", "u2"});
    monitor_cycle(app, db, env);
    EXPECT_EQ(stored_rows(), 2);
    EXPECT_EQ(shell->events(), (std::vector{to_main("0"), to_main("2")}));
}

TEST_F(MonitorTest, ACycleWithoutNewRowsSendsNothingButStillChecksTheThresholds) {
    small_limits();
    add_entries("a.jsonl", {"u1"}, 850);
    monitor_first_cycle(app, db, env);
    // No new rows, so no event or refresh; but 850 of 1000 tokens is 85 % in both windows, and the
    // thresholds are checked every cycle.
    monitor_cycle(app, db, env);

    EXPECT_EQ(shell->events(), std::vector{to_main("0")});
    EXPECT_EQ(tooltip_refreshes.size(), 1U);
    EXPECT_EQ(notifier->shown(), (std::vector<Shown>{{"Limite session (5h)", "Fenêtre session à 85% de ta limite."},
                                                     {"Limite hebdo (7j)", "Fenêtre semaine à 85% de ta limite."}}));
}

TEST_F(MonitorTest, AWindowNotifiesFromTheThresholdOn) {
    struct Case {
        std::int64_t session_tokens;
        double threshold;
        bool shown;
    };
    // 800 of 1000 tokens is exactly 80 %, enough for a threshold of 80 but not one a hair above
    // it; a threshold of 0 notifies even with no tokens.
    const Case cases[] = {
        {800, 80.0, true}, {799, 80.0, false}, {800, 80.0000001, false}, {1342, 80.0, true},
        {0, 0.0, true},    {10, 0.0, true},    {1000, 100.0, true},      {999, 100.0, false},
    };
    for (const Case& c : cases) {
        test::TempDir case_dir;
        logs = case_dir / "projects";
        // Each case gets its own store, logs, cooldowns and notifier, so nothing carries over
        // between cases.
        db = open_db_state((case_dir / "velmora.db").string()).value();
        cooldowns = std::make_unique<NotificationCooldowns>();
        env.cooldowns = cooldowns.get();
        notifier = std::make_shared<FakeNotifier>();
        app = shell::AppHandle(shell::AppParts{.shell = shell, .notifier = notifier});
        // The week limit is out of reach, so only the session window can notify.
        change_settings([&c](Settings& s) {
            s.session_limit_tokens = 1000;
            s.weekly_limit_tokens = 1'000'000'000;
            s.notify_threshold_pct = c.threshold;
        });
        // With 0 tokens no log is written at all.
        if (c.session_tokens > 0) {
            add_entries("a.jsonl", {"u1"}, c.session_tokens);
        }
        // An ordinary cycle rather than the first, since the first never notifies.
        monitor_cycle(app, db, env);
        const auto shown = notifier->shown();
        const bool session_shown = !shown.empty() && shown.front().title == "Limite session (5h)";
        EXPECT_EQ(session_shown, c.shown) << c.session_tokens << " tokens, threshold " << c.threshold;
    }
}

TEST_F(MonitorTest, BothWindowsInOneCycleSessionFirst) {
    change_settings([](Settings& s) {
        s.session_limit_tokens = 1000;
        s.weekly_limit_tokens = 2000;
    });
    // 1700 tokens are 170 % of the session's 1000 and 85 % of the week's 2000, both past the
    // default threshold of 80.
    add_entries("a.jsonl", {"u1"}, 1700);
    monitor_cycle(app, db, env);
    EXPECT_EQ(notifier->shown(), (std::vector<Shown>{{"Limite session (5h)", "Fenêtre session à 170% de ta limite."},
                                                     {"Limite hebdo (7j)", "Fenêtre semaine à 85% de ta limite."}}));
}

TEST_F(MonitorTest, EachWindowHasItsOwnCooldown) {
    change_settings([](Settings& s) {
        s.session_limit_tokens = 1000;
        s.weekly_limit_tokens = 2000;
    });
    add_entries("a.jsonl", {"u1"}, 1000); // session 100 %, week 50 %
    // Session at 100 % notifies; week at 50 % does not.
    monitor_cycle(app, db, env);
    monotonic += 3h;
    add_entries("a.jsonl", {"u2"}, 700); // session 170 %, week 85 %
    monitor_cycle(app, db, env);
    monotonic += 3h;
    // At 3 h the session is in cooldown and the week, now 85 %, notifies for the first time; at 6
    // h the session notifies again while the week waits; at 9 h the week notifies again.
    monitor_cycle(app, db, env);
    monotonic += 3h;
    monitor_cycle(app, db, env);

    std::vector<std::string> titles;
    for (const auto& shown : notifier->shown()) {
        titles.push_back(shown.title);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Limite session (5h)", "Limite hebdo (7j)", "Limite session (5h)",
                                                "Limite hebdo (7j)"}));
}

TEST_F(MonitorTest, TheCooldownHoldsFor21599SecondsAndEndsAt21600) {
    small_limits();
    add_entries("a.jsonl", {"u1"}, 850);
    // The week limit out of reach: only the session notifies.
    change_settings([](Settings& s) { s.weekly_limit_tokens = 1'000'000'000; });
    struct Step {
        std::chrono::seconds advance;
        std::size_t shown_after;
    };
    // Advances add up: 30 s then 21569 s more reach 21599 s, still in cooldown; one more second
    // reaches 21600 and notifies; the last 21570 s bring the time since that second notice to
    // 21600 s.
    const Step steps[] = {{0s, 1}, {30s, 1}, {21569s, 1}, {1s, 2}, {30s, 2}, {21570s, 3}};
    for (const Step& step : steps) {
        monotonic += step.advance;
        monitor_cycle(app, db, env);
        EXPECT_EQ(notifier->shown().size(), step.shown_after) << "after " << step.advance.count() << " s more";
    }
}

TEST_F(MonitorTest, NotificationsOffLeaveTheCooldownsAlone) {
    small_limits();
    add_entries("a.jsonl", {"u1"}, 850);
    change_settings([](Settings& s) {
        s.weekly_limit_tokens = 1'000'000'000;
        s.notify_enabled = false;
    });
    // With notifications off, no cooldown is claimed.
    monitor_cycle(app, db, env);
    EXPECT_TRUE(notifier->shown().empty());

    // Switched on at once: nothing was stored while off, so the session notifies now.
    change_settings([](Settings& s) { s.notify_enabled = true; });
    monitor_cycle(app, db, env);
    ASSERT_EQ(notifier->shown().size(), 1U);

    // Off and on again within six hours of that notification: silent until the six hours have passed.
    change_settings([](Settings& s) { s.notify_enabled = false; });
    monotonic += 1h;
    monitor_cycle(app, db, env);
    change_settings([](Settings& s) { s.notify_enabled = true; });
    monotonic += 4h;
    // Five hours since the notice: still silent.
    monitor_cycle(app, db, env);
    EXPECT_EQ(notifier->shown().size(), 1U);
    monotonic += 1h;
    // Six hours since the notice: it shows again.
    monitor_cycle(app, db, env);
    EXPECT_EQ(notifier->shown().size(), 2U);
}

TEST_F(MonitorTest, UnreadableSettingsNotifyAt80PercentOfTheDefaultLimits) {
    // 4,000,000 tokens are 80 % of the default session limit of 5,000,000, and 8 % of the week's 50,000,000.
    add_entries("a.jsonl", {"u1"}, 4'000'000);
    {
        auto guard = db->lock().value();
        // With the settings row gone, the monitor falls back to the default settings.
        ASSERT_TRUE(guard->execute("DELETE FROM settings"));
    }
    monitor_cycle(app, db, env);
    EXPECT_EQ(notifier->shown(), (std::vector<Shown>{{"Limite session (5h)", "Fenêtre session à 80% de ta limite."}}));
}

TEST_F(MonitorTest, AFailedNotificationCountsAndTheMonitorGoesOn) {
    small_limits();
    add_entries("a.jsonl", {"u1"}, 900);
    // shown() records every attempt, including failed ones.
    notifier->fail = true;
    monitor_cycle(app, db, env);
    monitor_cycle(app, db, env);
    EXPECT_EQ(notifier->shown().size(), 2U); // session and week once each, not again
}

TEST_F(MonitorTest, APoisonedLockMakesALaterCycleDoNothing) {
    small_limits();
    add_entries("a.jsonl", {"u1"}, 900);
    // Poisoned before any cycle: nothing imported, emitted, refreshed or notified.
    poison();
    monitor_cycle(app, db, env);
    EXPECT_TRUE(shell->events().empty());
    EXPECT_TRUE(tooltip_refreshes.empty());
    EXPECT_TRUE(notifier->shown().empty());
}

/// A notifier that records whether the database lock was free while it showed.
class LockProbeNotifier final : public shell::Notifier {
public:
    explicit LockProbeNotifier(SharedDbState db) : m_db(std::move(db)) {}
    shell::Status show(std::string_view, std::string_view) override {
        // Probes from inside show(), so the value is the lock's state while the monitor displays.
        free_each_time.push_back(test::lock_is_free(m_db));
        return {};
    }
    std::vector<bool> free_each_time;

private:
    SharedDbState m_db;
};

TEST_F(MonitorTest, NotificationsAreShownWithoutTheDatabaseLock) {
    small_limits();
    add_entries("a.jsonl", {"u1"}, 900);
    auto probe = std::make_shared<LockProbeNotifier>(db);
    const shell::AppHandle probed(shell::AppParts{.shell = shell, .notifier = probe});
    monitor_cycle(probed, db, env);
    // Both the session and the week notification were shown with the lock free.
    EXPECT_EQ(probe->free_each_time, (std::vector<bool>{true, true}));
}

TEST_F(MonitorTest, TheLoopRunsTheFirstCycleAtOnceThenSleeps30SecondsBeforeEachCycle) {
    std::vector<std::chrono::seconds> sleeps;
    env.sleep = [&](std::chrono::seconds duration) {
        sleeps.push_back(duration);
        // At the first sleep the first cycle has already reported; u2 is added so the next cycle
        // reports 1.
        if (sleeps.size() == 1) {
            EXPECT_EQ(shell->events(), std::vector{to_main("0")});
            add_entries("a.jsonl", {"u2"});
        }
        if (sleeps.size() == 3) {
            // Ending at the third sleep gives three cycles: the first, one reporting u2, and one
            // finding nothing new.
            throw StopMonitor{};
        }
    };
    add_entries("a.jsonl", {"u1"});
    EXPECT_THROW(run_monitor_with(app, db, env), StopMonitor);
    EXPECT_EQ(sleeps, (std::vector<std::chrono::seconds>{30s, 30s, 30s}));
    EXPECT_EQ(shell->events(), (std::vector{to_main("0"), to_main("1")}));
}

TEST_F(MonitorTest, TheLoopSurvivesACycleThatFails) {
    int imports = 0;
    env.import_new_entries = [&](DbState::Guard&) -> std::int64_t {
        // The second import throws while the lock is held.
        if (++imports == 2) {
            throw std::runtime_error("import failed");
        }
        return 1;
    };
    int sleeps = 0;
    env.sleep = [&](std::chrono::seconds) {
        if (++sleeps == 3) {
            throw StopMonitor{};
        }
    };
    EXPECT_THROW(run_monitor_with(app, db, env), StopMonitor);
    // The failure under the lock poisoned it: the third cycle finds it poisoned and does nothing.
    EXPECT_EQ(imports, 2);
    EXPECT_TRUE(db->is_poisoned());
    // Only the first cycle reported; the second threw before reporting.
    EXPECT_EQ(shell->events(), std::vector{to_main("0")});
}

TEST_F(MonitorTest, TheSystemEnvironmentRefreshesTheProcesssProjectsFolders) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "the profile there is Windows' known folder, not HOME (tests/windows imports under it)";
    }
    const test::EmptyLogHome empty_home;
    const test::TempDir& home = empty_home.home;
    // Nothing is found before the folder exists.
    EXPECT_TRUE(sources::rediscover_projects_roots().empty());
    std::filesystem::create_directories(home / ".config" / "claude" / "projects");
    system_monitor_environment().refresh_projects_roots();
    // refresh_projects_roots updates the list that projects_roots returns for the whole process.
    EXPECT_EQ(sources::projects_roots(), std::vector{home / ".config" / "claude" / "projects"});
}

TEST_F(MonitorTest, TheSystemEnvironmentRefreshesTheTrayTooltip) {
    shell->attach(app);
    shell::TrayIconDescription description;
    description.id = "velmora-tray";
    ASSERT_TRUE(shell->build_tray_icon(std::move(description)));
    // The system environment's refresh_tooltip sets one tooltip on the icon built above.
    system_monitor_environment().refresh_tooltip(app, db);
    EXPECT_EQ(shell->tooltips().size(), 1U);
    shell->reset();
}

} // namespace
} // namespace velmora

namespace velmora {
namespace {

// While the store refuses entries the program says so once on standard error, and in the tooltip until every log
// file is stored again; a later refusal is said again.
TEST_F(MonitorTest, StoreRefusingEntriesIsSaidOnceUntilImportsStoreAgain) {
    // A full disk gets its own text; the refusal below is shown after the same prefix.
    EXPECT_EQ(storage_failure_text("database or disk is full"), "stockage impossible : disque plein");
    {
        auto guard = db->lock().value();
        // A trigger that refuses inserting the entry whose uuid is 'bad'.
        ASSERT_TRUE(guard->execute_batch(test::refusing_insert_trigger("NEW.uuid = 'bad'").c_str()));
    }
    add_entries("a.jsonl", {"u1", "bad"});
    monitor_first_cycle(app, db, env);
    // Said once on standard error, and kept as the store's failure for the tooltip to show.
    EXPECT_EQ(error_lines, std::vector<std::string>{"stockage impossible : refused\n"});
    EXPECT_EQ(db->lock()->storage_failure(), "stockage impossible : refused");
    const std::size_t refreshes = tooltip_refreshes.size();

    monitor_cycle(app, db, env); // still refused: nothing said, the tooltip left as it is
    EXPECT_EQ(error_lines.size(), 1U);
    EXPECT_EQ(tooltip_refreshes.size(), refreshes);

    {
        auto guard = db->lock().value();
        ASSERT_TRUE(guard->execute_batch("DROP TRIGGER refuse"));
    }
    monitor_cycle(app, db, env);
    // Both entries are stored once the trigger is gone, and the failure clears with one tooltip
    // refresh.
    EXPECT_EQ(stored_rows(), 2);
    EXPECT_EQ(db->lock()->storage_failure(), std::nullopt);
    EXPECT_EQ(tooltip_refreshes.size(), refreshes + 1);

    {
        auto guard = db->lock().value();
        ASSERT_TRUE(guard->execute_batch(test::refusing_insert_trigger("NEW.uuid = 'worse'").c_str()));
    }
    add_entries("b.jsonl", {"worse"});
    monitor_cycle(app, db, env);
    // A new refusal after recovery is said again and refreshes the tooltip again.
    EXPECT_EQ(error_lines.size(), 2U);
    EXPECT_EQ(tooltip_refreshes.size(), refreshes + 2);
}

} // namespace
} // namespace velmora

namespace velmora {
namespace {

std::int64_t rows_in_file(const std::filesystem::path& file) {
    // A second connection on the file, so the count reflects what is on disk at that path rather
    // than what the monitor's connection sees.
    auto other = sqlite::Connection::open(file.string()).value();
    auto count = other.prepare_cached("SELECT COUNT(*) FROM usage_entries").value();
    EXPECT_TRUE(count.step().value());
    return count.column_i64(0).value();
}

// The store's file deleted, or replaced by another, while the program runs: the next cycle says so once, opens the
// store at its path again (made as at first start) and imports every log into it again.
TEST_F(MonitorTest, StoreDeletedOrReplacedIsOpenedAgainAndFilledAgain) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "Windows does not let an open store be deleted or replaced";
    }
    const std::filesystem::path store = dir / "velmora.db";
    // Two ways to lose the store: deleting its file, or renaming a freshly made store over it.
    const std::function<void()> changes[] = {
        [&] { std::filesystem::remove(store); },
        [&] {
            test::TempDir elsewhere;
            (void)open_store((elsewhere / "other.db").string()).value();
            std::filesystem::rename(elsewhere / "other.db", store);
        },
    };
    for (const auto& change : changes) {
        db = open_db_state(store.string()).value();
        error_lines.clear();
        // Clears the previous iteration's logs so each iteration imports only u1 and u2.
        std::filesystem::remove_all(logs);
        add_entries("a.jsonl", {"u1", "u2"});
        monitor_first_cycle(app, db, env);
        ASSERT_EQ(rows_in_file(store), 2);

        change();
        monitor_cycle(app, db, env);
        // One line names the path reopened, and the event reports the two rows imported again.
        EXPECT_EQ(error_lines, std::vector<std::string>{"store deleted or replaced while open: opened again at " +
                                                        store.string() + "\n"});
        EXPECT_EQ(rows_in_file(store), 2);
        EXPECT_EQ(shell->events().back(), to_main("2"));

        add_entries("a.jsonl", {"u3"});
        monitor_cycle(app, db, env);
        // Later cycles add to the reopened store without another message.
        EXPECT_EQ(rows_in_file(store), 3);
        EXPECT_EQ(error_lines.size(), 1U);
        EXPECT_EQ(db->lock()->storage_failure(), std::nullopt);
        // Drops this reference to the store before its file is removed for the next iteration.
        db.reset();
        std::filesystem::remove(store);
    }
}

} // namespace
} // namespace velmora
