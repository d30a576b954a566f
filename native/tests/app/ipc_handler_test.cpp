/*
 * Checks that the IPC handler and tray keep the main thread answering while another thread holds
 * the store's lock. It also checks that queued answers leave in call order exactly once, and that
 * unknown commands and commands needing no store are handled at once. IpcHandlerTest wires a
 * CommandEnvironment and a tray whose folder lookups all go through roots(), which can block at a
 * Gate to stand for a slow log scan. StoreHolder keeps the DbState lock on its own thread until
 * released. Each step is timed against main_thread_budget, while the CallRecorder collects answers
 * sent later. SaveSettingsTooltip calls dispatch_call synchronously to check that only a
 * successful save_settings refreshes the tray tooltip.
 */
#include "app/ipc_handler.h"

#include "app/tooltip.h"
#include "app/tray.h"
#include "app/window_events.h"
#include "ipc/window_pin.h"
#include "support/call_recorder.h"
#include "support/fake_app.h"
#include "support/json_text.h"
#include "support/named_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::CallRecorder;
using test::EmittedEvent;
using test::FakeApp;
using test::TempDir;

/// What the main thread may spend on one event, whatever another thread is doing with the store.
constexpr auto main_thread_budget = 100ms;

/// One assistant log line of today (10 June 2026).
std::string assistant_line(const std::string& uuid) {
    // The uuid is the only part that varies, so lines with distinct uuids count as distinct
    // entries; the trailing newline lets several lines be concatenated into one log file, one JSON
    // object per line.
    return R"({"type":"assistant","uuid":")" + uuid +
           R"(","sessionId":"s1","timestamp":"2026-06-10T08:00:00.000Z","cwd":"/home/dev/proj",)"
           R"("message":{"model":"claude-sonnet-4-5","usage":{"input_tokens":1000,"output_tokens":0,)"
           R"("cache_creation_input_tokens":0,"cache_read_input_tokens":0}}})"
           "\n";
}

/// A gate that threads wait at until the test opens it.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        // Notifies after the lock is dropped; notify_all rather than notify_one because wait() and
        // reached() share this condition variable and both kinds of waiter may be blocked at once.
        m_changed.notify_all();
    }
    /// Waits until the gate is open, at most `limit`; false on time-out.
    bool wait(std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(m_mutex);
        // Marking the waiter and notifying wakes any reached() caller, which is how a test learns
        // that a worker has arrived at the gate.
        m_waiting = true;
        m_changed.notify_all();
        // The predicate form returns true at once if the gate was opened before this call, and
        // ignores spurious wake-ups; nothing ever closes the gate again.
        return m_changed.wait_for(lock, limit, [this] { return m_open; });
    }
    /// Waits until some thread waits at the gate.
    bool reached(std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_waiting; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_waiting = false;
};

/// Another thread holding the store's lock: from construction until `release`, and never longer than 2 s.
class StoreHolder {
public:
    explicit StoreHolder(DbState& db) {
        // The guard lives until the lambda returns, so the lock stays held through the wait below;
        // the 2000 ms limit bounds the hold even if release() is never called.
        m_thread = std::thread([this, &db] {
            auto guard = db.lock();
            m_taken.open();
            m_release.wait(2000ms);
            {
                std::lock_guard lock(m_mutex);
                m_released = true;
            }
        });
        // The constructor blocks until the lock is taken, so everything the test does afterwards
        // surely runs while the store is held.
        m_taken.wait();
    }
    ~StoreHolder() {
        // Releasing before joining keeps the destructor from waiting out the full 2 s; open() only
        // sets a flag, so an earlier release() makes this harmless.
        release();
        m_thread.join();
    }
    StoreHolder(const StoreHolder&) = delete;
    StoreHolder& operator=(const StoreHolder&) = delete;

    void release() { m_release.open(); }
    /// Whether the holder still holds the lock (it lets go once released or after 2 s).
    [[nodiscard]] bool holding() {
        // Turns false once released or after the 2 s limit, so asserting holding() after a run of
        // steps proves those steps did not merely outlast the hold.
        std::lock_guard lock(m_mutex);
        return !m_released;
    }

private:
    Gate m_taken;
    Gate m_release;
    std::mutex m_mutex;
    bool m_released = false;
    std::thread m_thread;
};

/// The program's IPC handler and tray on a fake shell, the store and a projects folder in a temporary folder.
/// The test's thread stands for the main thread.
class IpcHandlerTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeApp fake;
    // Built after dir, which is declared first, so the temporary folder exists before this path
    // and the store below are derived from it.
    std::filesystem::path projects = dir.path() / "projects";
    SharedDbState db = open_db_state((dir.path() / "velmora.db").string()).value();
    /// When set, reading the projects folder list waits at this gate: a slow scan of the logs.
    Gate* slow_scan = nullptr;
    TimeContext time = noon_utc();
    // Held in an optional so SetUp can build it once the environment exists and TearDown can
    // destroy it before the other members.
    std::optional<IpcHandler> handler;
    CallRecorder recorder;

    static TimeContext noon_utc() {
        const std::chrono::system_clock::time_point noon =
            date::sys_days(date::year(2026) / date::June / date::day(10)) + std::chrono::hours(12);
        // A fixed clock at noon in a UTC zone, so "today" in the expected answers does not depend
        // on when the test runs.
        return TimeContext{[noon] { return noon; }, test::named_zone("UTC")};
    }

    std::vector<std::filesystem::path> roots() {
        // Runs on whichever thread scans the logs, so a set gate stalls that scan and not the
        // caller; EXPECT rather than ASSERT because ASSERT_* only works in functions returning
        // void.
        if (slow_scan != nullptr) {
            EXPECT_TRUE(slow_scan->wait()) << "the scan was never let through";
        }
        return {projects};
    }

    void SetUp() override {
        // The pin is read and set through free functions rather than fixture state, so it is reset
        // here and in TearDown to keep one test's pin from reaching the next.
        set_window_pinned(false);
        std::filesystem::create_directories(projects);
        // Registers the store under "db", the name under which the commands find it.
        fake.states->manage<DbState>("db", db);
        CommandEnvironment environment;
        // Both lookups go through roots(), so setting slow_scan stalls the page's rescan as well
        // as the tray's.
        environment.projects_roots = [this] { return roots(); };
        environment.rediscover_projects_roots = [this] { return roots(); };
        environment.time = time;
        // No account files, so plan detection finds nothing and get_detected_plan answers with
        // undetected_plan.
        environment.account_files = [] { return std::vector<std::filesystem::path>{}; };
        handler.emplace(std::move(environment));
        // The tray's run_rescan hands its task to the handler's post_rescan, so tray and page
        // rescans run one after the other on the handler's rescan worker.
        const auto built = build_tray(
            fake.app, db,
            TrayEnvironment{
                .projects_roots = [this] { return roots(); },
                .time = time,
                .run_rescan = [this](std::function<void()> task) { handler->post_rescan(std::move(task)); }});
        ASSERT_TRUE(built) << built.error();
    }

    void TearDown() override {
        handler.reset(); // runs what is still queued while the fixture's members are alive
        set_window_pinned(false);
    }

    /// Hands one call to the handler as the shell does, on this thread; how long that took.
    Clock::duration invoke(const std::string& command, const std::string& arguments = "{}") {
        // The duration covers only the time until control returns to this thread, not until the
        // answer is sent; the recorder collects the answer whenever it arrives.
        const auto start = Clock::now();
        shell::invoke([this](shell::Call call) { return handler->handle_invoke(std::move(call)); },
                      recorder.make(command, arguments, fake.app));
        return Clock::now() - start;
    }

    /// Runs `event` through the window-event handler on the main window; how long that took.
    Clock::duration window_event(shell::WindowEvent::Kind kind) {
        const auto start = Clock::now();
        shell::WindowEvent event(kind);
        handle_window_event(*fake.shell->main_window, event);
        return Clock::now() - start;
    }

    /// A left click on the tray icon, released; how long it took.
    Clock::duration tray_click() {
        const auto start = Clock::now();
        const shell::TrayEvent click{shell::TrayEvent::Kind::click, shell::TrayEvent::Button::left,
                                     shell::TrayEvent::ButtonState::up};
        fake.shell->tray()->description().on_icon_event(*fake.shell->tray(), click);
        return Clock::now() - start;
    }

    /// Chooses a tray menu item; how long it took.
    Clock::duration choose(const std::string& id) {
        const auto start = Clock::now();
        fake.shell->tray()->description().on_menu_event(fake.app, shell::MenuEvent{id});
        return Clock::now() - start;
    }

    // A window that was never asked to show or hide counts as hidden.
    bool window_shown() { return fake.shell->main_window->visible_answer.value_or(false); }

    /// Waits until the shell has sent `count` events.
    bool wait_for_events(std::size_t count) {
        // Polls every millisecond for up to 5 s, since the events come from the rescan worker and
        // nothing signals this thread when they arrive.
        const auto until = Clock::now() + 5s;
        while (fake.shell->events().size() < count) {
            if (Clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
};

// The settings a fresh store answers with, compared as exact text, so key order and number
// formatting matter.
const std::string fresh_settings =
    R"({"subscription_cost_eur":20.0,"usd_to_eur_rate":0.93,"autostart":true,"session_limit_tokens":5000000,)"
    R"("weekly_limit_tokens":50000000,"plan":"","notify_enabled":true,"notify_threshold_pct":80.0,)"
    R"("session_key":""})";

// What get_detected_plan answers when no account file names a plan: the default cost and limits,
// marked as not detected.
const std::string undetected_plan =
    R"({"plan_id":"","label":"Inconnu","subscription_cost_eur":20.0,"session_limit_tokens":5000000,)"
    R"("weekly_limit_tokens":50000000,"detected":false})";

TEST_F(IpcHandlerTest, TheMainThreadGoesOnWhileAnotherThreadHoldsTheStore) {
    // get_settings below needs the store, so its answer must wait; the tray click, the window
    // events and the tray's rescan choice must not.
    StoreHolder holder(*db);

    EXPECT_LT(invoke("get_settings"), main_thread_budget) << "a command that needs the store";
    EXPECT_LT(tray_click(), main_thread_budget);
    EXPECT_TRUE(window_shown()) << "the tray click showed the window";
    EXPECT_LT(window_event(shell::WindowEvent::Kind::focus_lost), main_thread_budget);
    EXPECT_FALSE(window_shown()) << "the focus loss hid the window";

    // A command without the store: the pin holds from the call on, before its answer's turn comes.
    EXPECT_LT(invoke("set_pinned", R"({"pinned":true})"), main_thread_budget);
    EXPECT_TRUE(window_pinned());
    EXPECT_LT(tray_click(), main_thread_budget);
    EXPECT_LT(window_event(shell::WindowEvent::Kind::focus_lost), main_thread_budget);
    EXPECT_TRUE(window_shown()) << "pinned, the window stays";
    EXPECT_LT(window_event(shell::WindowEvent::Kind::close_requested), main_thread_budget);
    EXPECT_FALSE(window_shown()) << "a close request hides it";
    // get_scan_dirs also leaves its answer queued behind get_settings; it comes third, as the
    // projects folder list.
    EXPECT_LT(invoke("get_scan_dirs"), main_thread_budget);
    EXPECT_LT(choose("rescan"), main_thread_budget) << "the tray's rescan";

    ASSERT_TRUE(holder.holding()) << "everything above happened while the store was held";
    EXPECT_TRUE(recorder.answers().empty()) << "no answer may overtake the one waiting for the store";

    holder.release();
    // Three answers, in call order: the settings, set_pinned's null, then get_scan_dirs' folder
    // list.
    ASSERT_TRUE(recorder.wait_for_answers(3));
    const std::string dirs = test::json_path_list(projects);
    EXPECT_EQ(recorder.answers(), (std::vector<shell::Answer>{fresh_settings, "null", dirs}));
    EXPECT_EQ(recorder.dropped(), 0);
    // The tray's rescan waited for the store too, and only then emitted usage-updated to the main
    // window with payload "0".
    ASSERT_TRUE(wait_for_events(1)) << "the tray's rescan ran once the store was free";
    EXPECT_EQ(fake.shell->events(), (std::vector<EmittedEvent>{{"main", "usage-updated", "0"}}));
}

TEST_F(IpcHandlerTest, AnswersLeaveInCallOrderEachOnce) {
    std::vector<shell::Answer> expected;
    {
        // Seven calls queue behind the held store; even the two refused ones take their turn, so
        // their errors arrive in position rather than at once.
        StoreHolder holder(*db);
        invoke("get_stats_today");
        invoke("set_pinned", R"({"pinned":"true"})"); // refused, and the pin keeps its value
        invoke("get_detected_plan");
        invoke("set_pinned", R"({"pinned":true})");
        invoke("get_settings");
        invoke("save_settings", "{}");
        invoke("set_pinned", R"({"pinned":false})");
        EXPECT_FALSE(window_pinned()) << "the last pin set holds at once";
        ASSERT_TRUE(holder.holding());
        EXPECT_TRUE(recorder.answers().empty());
    }
    // The holder's scope has ended, so its destructor released the lock and the queue drains.
    ASSERT_TRUE(recorder.wait_for_answers(7));
    const auto answers = recorder.answers();
    ASSERT_EQ(answers.size(), 7u);
    // No logs were written, so today's totals are all zero.
    EXPECT_EQ(answers[0],
              shell::Answer(R"({"date":"2026-06-10","input_tokens":0,"output_tokens":0,)"
                            R"("cache_creation_tokens":0,"cache_read_tokens":0,"cost_eur":0.0,"sessions":0})"));
    EXPECT_EQ(answers[1], shell::Answer(std::unexpected(
                              "invalid args `pinned` for command `set_pinned`: invalid type: string \"true\", "
                              "expected a boolean")));
    EXPECT_EQ(answers[2], shell::Answer(undetected_plan));
    EXPECT_EQ(answers[3], shell::Answer("null"));
    EXPECT_EQ(answers[4], shell::Answer(fresh_settings));
    // Passing "{}" leaves out the settings key altogether, which is refused as missing rather than
    // as mistyped.
    EXPECT_EQ(answers[5], shell::Answer(std::unexpected(
                              "invalid args `settings` for command `save_settings`: command save_settings missing "
                              "required key settings")));
    EXPECT_EQ(answers[6], shell::Answer("null"));
    EXPECT_EQ(recorder.dropped(), 0);
}

TEST_F(IpcHandlerTest, AnUnknownNameIsRefusedAtOnceWithoutWaitingItsTurn) {
    StoreHolder holder(*db);
    invoke("get_settings");
    // Differs from get_settings only by case, so names are matched exactly; the refusal comes
    // within the budget and ahead of the answer still waiting for the store.
    EXPECT_LT(invoke("get_Settings"), main_thread_budget);
    // A 1 s limit, well inside the holder's 2 s, so this answer cannot be the queued get_settings
    // freed by the holder's time-out.
    ASSERT_TRUE(recorder.wait_for_answers(1, std::chrono::seconds(1)));
    EXPECT_EQ(recorder.answers().front(), shell::Answer(std::unexpected("Command get_Settings not found")));
    holder.release();
    ASSERT_TRUE(recorder.wait_for_answers(2));
    EXPECT_EQ(recorder.answers().back(), shell::Answer(fresh_settings));
}

TEST_F(IpcHandlerTest, ThePagesRescanReadsTheLogsWithoutHoldingUpOtherCommands) {
    // Two distinct entries in one log file, so the rescan has two new entries to report.
    test::write_file(projects / "proj" / "session.jsonl", assistant_line("a1") + assistant_line("a2"));
    Gate scan;
    slow_scan = &scan;
    EXPECT_LT(invoke("trigger_rescan"), main_thread_budget);
    // Waits until the rescan worker is blocked in roots(), so the next command runs while the scan
    // is under way.
    ASSERT_TRUE(scan.reached()) << "the rescan started reading";
    invoke("get_settings");
    // Answered while the scan is stalled, so reading the logs holds neither the store's lock nor
    // the command queue.
    ASSERT_TRUE(recorder.wait_for_answers(1)) << "answered while the rescan still reads";
    EXPECT_EQ(recorder.answers(), std::vector<shell::Answer>{fresh_settings});
    scan.open();
    ASSERT_TRUE(recorder.wait_for_answers(2));
    // The rescan answers with the count of new entries: 2 for the two lines written above.
    EXPECT_EQ(recorder.answers().back(), shell::Answer("2"));
}

TEST_F(IpcHandlerTest, TheTraysRescanRunsOffTheMainThreadAndStoresTheLogs) {
    test::write_file(projects / "proj" / "session.jsonl", assistant_line("a1"));
    Gate scan;
    slow_scan = &scan;
    // Choosing the tray's rescan returns within the budget even though its scan then blocks at the
    // gate.
    EXPECT_LT(choose("rescan"), main_thread_budget);
    ASSERT_TRUE(scan.reached()) << "the rescan started reading";
    EXPECT_LT(tray_click(), main_thread_budget);
    EXPECT_TRUE(window_shown());
    invoke("get_settings");
    ASSERT_TRUE(recorder.wait_for_answers(1)) << "a command answers while the tray's rescan reads";
    // Nothing is emitted while the scan is stalled.
    EXPECT_TRUE(fake.shell->events().empty());
    scan.open();
    ASSERT_TRUE(wait_for_events(1));
    EXPECT_EQ(fake.shell->events(), (std::vector<EmittedEvent>{{"main", "usage-updated", "0"}}));
    // The page's rescan comes after the tray's, on the same worker: the entry is no longer new.
    slow_scan = nullptr;
    invoke("trigger_rescan");
    ASSERT_TRUE(recorder.wait_for_answers(2));
    EXPECT_EQ(recorder.answers().back(), shell::Answer("0"));
}

/// A store managed as "db" on a fake shell with the tray icon, the clock at 2026-06-10 12:00 UTC.
class SaveSettingsTooltip : public ::testing::Test {
protected:
    test::TempDir dir;
    // Points XDG_CONFIG_HOME into the temporary folder for the fixture's lifetime, so anything a
    // save writes under the config folder stays there.
    test::ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
    test::FakeApp fake;
    SharedDbState db = open_db_state((dir.path() / "velmora.db").string()).value();
    CommandEnvironment environment;
    test::CallRecorder recorder;

    void SetUp() override {
        fake.states->manage<DbState>("db", db);
        shell::TrayIconDescription description;
        description.id = std::string(tray_icon_id);
        // An icon with the program's tray id must exist for a tooltip update to have somewhere to
        // land.
        ASSERT_TRUE(fake.shell->build_tray_icon(std::move(description)));
        const auto noon = date::sys_days(date::year(2026) / date::June / date::day(10)) + std::chrono::hours(12);
        environment.time =
            TimeContext{[noon] { return std::chrono::system_clock::time_point(noon); }, test::named_zone("UTC")};
        environment.projects_roots = [] { return std::vector<std::filesystem::path>{}; };
        // One entry today costing 10.0 in USD; the tooltip shows it times the saved rate, so a
        // rate of 0.5 gives 5.00 and a rate of 2 gives 20.00.
        auto guard = db->lock();
        ASSERT_TRUE(
            guard->connection().execute("INSERT INTO usage_entries (uuid, session_id, timestamp, model, cost_usd) "
                                        "VALUES ('u1', 's1', '2026-06-10T08:00:00.000Z', 'claude-sonnet-4', 10.0)"));
    }

    shell::Answer save(const std::string& rate, double threshold = 80) {
        const std::size_t before = recorder.answers().size();
        // rate is pasted in raw, so a quoted value yields a JSON string, while threshold goes
        // through std::to_string.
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
    // A threshold of 150 is refused, as is a rate given as a string below; a refused answer tests
    // false.
    EXPECT_FALSE(save("3", 150));
    EXPECT_FALSE(save("\"3\""));
    // Only the first, accepted save refreshed the tooltip.
    EXPECT_EQ(fake.shell->tooltips().size(), refreshed);
}

TEST_F(SaveSettingsTooltip, OtherCommandsDoNotRefreshIt) {
    // A successful get_settings still records no tooltip.
    ASSERT_TRUE(dispatch_call(recorder.make("get_settings", "{}", fake.app), environment));
    ASSERT_EQ(recorder.answers().size(), 1u);
    EXPECT_TRUE(recorder.answers().back());
    EXPECT_TRUE(fake.shell->tooltips().empty());
}

} // namespace
} // namespace velmora
