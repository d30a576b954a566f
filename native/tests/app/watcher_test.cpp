/*
 * Tests run_watcher_with, the loop that watches the projects folders and imports changed log
 * files. The WatcherTest fixture gives it an environment of hooks. Each hook records what it sees
 * under one mutex and wakes a condition variable, so a test can wait for the folder list to be
 * read, for folders to be handed to the watcher, or for tooltip refreshes or error lines. start()
 * runs the loop on a thread, and stop() ends it by closing the report channel the loop passed to
 * create_watcher. With real_watcher off, no system watcher exists and the test writes reports into
 * that channel itself.
 */
#include "app/background_threads.h"

#include "importer/log_import.h"
#include "platform/fs.h"
#include "support/db_faults.h"
#include "support/fake_shell.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::EmittedEvent;
using test::FakeShell;
using test::LogLine;

// Every line takes LogLine's defaults except its uuid, so the lines differ only by uuid.
std::string lines_of(const std::vector<std::string>& uuids) {
    std::vector<LogLine> lines;
    for (const auto& uuid : uuids) {
        lines.push_back(LogLine{.uuid = uuid});
    }
    return test::log_text(lines);
}

// The stream is closed when the function returns, so each append reaches the file as one finished
// write before the test goes on.
void append(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << text;
}

EmittedEvent to_all(std::string payload) {
    return EmittedEvent{"", "usage-updated", std::move(payload)};
}

/// Forwards to a watcher and counts the folders handed to it, so the test knows when watching has begun.
class CountingWatcher final : public platform::FileWatcher {
public:
    // When inner is null every folder is accepted. on_watch runs after the inner call whether it
    // succeeded or failed, so watch_calls counts attempts, and start() can therefore wait on a
    // folder that cannot be watched.
    CountingWatcher(std::unique_ptr<platform::FileWatcher> inner, std::function<void()> on_watch)
        : m_inner(std::move(inner)), m_on_watch(std::move(on_watch)) {}
    std::expected<void, std::string> watch_recursive(const std::filesystem::path& path) override {
        auto result = m_inner ? m_inner->watch_recursive(path) : std::expected<void, std::string>{};
        m_on_watch();
        return result;
    }

private:
    std::unique_ptr<platform::FileWatcher> m_inner;
    std::function<void()> m_on_watch;
};

/// The watcher thread on a temporary folder, with the real inotify watcher (or none: a watcher that only accepts
/// folders, into whose channel the test sends its own reports).
class WatcherTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path projects = dir / "projects";
    SharedDbState db = open_db_state((dir / "velmora.db").string()).value();
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    shell::AppHandle app{shell::AppParts{.shell = shell}};
    std::vector<std::filesystem::path> roots{projects}; ///< guarded by `mutex` once the thread runs
    // When false, create_watcher wraps no system watcher, and only the test's send() puts reports
    // on the channel.
    bool real_watcher = true;
    // Passed to the real watcher only; one test shortens its rewatch period and fakes a watch
    // limit with it.
    platform::FileWatcherOptions watcher_options;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> error_lines;
    std::vector<std::size_t> tooltip_refreshes; // events sent before each refresh
    std::size_t watch_calls = 0;
    std::size_t roots_reads = 0;
    // Set by create_watcher on the watcher thread and read by stop() and send() on the test
    // thread, hence the mutex. It stays empty until the thread has made its watcher.
    std::optional<platform::ReportSender> sender;
    // Declared after the mutex and the condition variable, so it is destroyed, and joined, before
    // them.
    std::jthread thread;
    // Atomic because tests read it without the mutex while the thread may be setting it.
    std::atomic<bool> ended = false;

    WatcherEnvironment environment() {
        return WatcherEnvironment{
            .projects_roots =
                [this] {
                    std::lock_guard lock(mutex);
                    ++roots_reads;
                    changed.notify_all();
                    return roots;
                },
            .create_watcher = [this](platform::ReportSender reports)
                -> std::expected<std::unique_ptr<platform::FileWatcher>, std::string> {
                {
                    std::lock_guard lock(mutex);
                    sender = reports;
                }
                std::unique_ptr<platform::FileWatcher> inner;
                if (real_watcher) {
                    // The system watcher gets the same channel as the test's copy, so both feed
                    // one stream of reports.
                    auto created = platform::create_file_watcher(std::move(reports), watcher_options);
                    if (!created) {
                        return std::unexpected(created.error());
                    }
                    inner = std::move(*created);
                }
                return std::make_unique<CountingWatcher>(std::move(inner), [this] {
                    std::lock_guard lock(mutex);
                    ++watch_calls;
                    changed.notify_all();
                });
            },
            .ingest_log_file =
                [](sqlite::Connection& c, StoredLogFiles& stored, const std::filesystem::path& file) {
                    // Only the rows the import changed are returned; the watcher sums them per
                    // event and sends nothing for a zero sum.
                    return importer::ingest_log_file(c, stored, file).changed_rows;
                },
            .refresh_tooltip =
                [this](const shell::AppHandle&, const SharedDbState&) {
                    std::lock_guard lock(mutex);
                    // Storing the event count at each refresh lets a test check that the event was
                    // sent before the tooltip was refreshed: a first entry of 1 means one event
                    // came first.
                    tooltip_refreshes.push_back(shell->events().size());
                    changed.notify_all();
                },
            .write_error_line =
                [this](std::string_view line) {
                    std::lock_guard lock(mutex);
                    error_lines.emplace_back(line);
                    changed.notify_all();
                },
            .folder_check_period = std::chrono::milliseconds(20),
        };
    }

    /// Starts the thread and waits until it has read the folder list and handed `folders` folders to its watcher.
    void start(std::size_t folders = 1) {
        // The environment is built on the test thread and moved into the closure. ended is set
        // once run_watcher_with returns, and waiters are woken under the mutex.
        thread = std::jthread([this, env = environment()] {
            run_watcher_with(app, db, env);
            ended = true;
            std::lock_guard lock(mutex);
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        // The wait also ends when the thread has finished, so a watcher that cannot be made does
        // not hold start() for five seconds; a timeout fails the test.
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return (roots_reads > 0 && watch_calls >= folders) || ended; }));
    }

    /// Closes the channel and waits for the thread to end.
    void stop() {
        {
            std::lock_guard lock(mutex);
            if (sender) {
                // Closing the channel makes run_watcher_with return, so the join that follows
                // ends.
                sender->close();
            }
        }
        if (thread.joinable()) {
            thread.join();
        }
    }

    // Stopping in TearDown joins the thread even when a test fails early, before the fixture's
    // members are destroyed.
    void TearDown() override { stop(); }

    /// Waits until `count` tooltip refreshes happened; false after 10 s.
    bool wait_for_refreshes(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return tooltip_refreshes.size() >= count; });
    }

    void set_roots(std::vector<std::filesystem::path> list) {
        std::lock_guard lock(mutex);
        roots = std::move(list);
    }

    /// Waits until `count` error lines were written; false after 10 s.
    bool wait_for_error_lines(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return error_lines.size() >= count; });
    }

    std::vector<std::string> errors() {
        std::lock_guard lock(mutex);
        return error_lines;
    }

    bool wait_for_end() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return ended.load(); });
    }

    std::vector<std::string> stored_uuids() {
        auto guard = db->lock().value();
        // Sorted by uuid, so expected lists are in alphabetical order, not in the order of import.
        auto query = guard->prepare_cached("SELECT uuid FROM usage_entries ORDER BY uuid").value();
        std::vector<std::string> uuids;
        while (query.step().value()) {
            uuids.push_back(query.column_text(0).value());
        }
        return uuids;
    }

    void send(platform::WatchReport report) {
        std::lock_guard lock(mutex);
        // Only valid after start(), since sender is set once the thread has made its watcher.
        sender->send(std::move(report));
    }
};

TEST_F(WatcherTest, AnAppendedLineIsImportedAndToldToEveryListener) {
    append(projects / "-home-dev-app/s1.jsonl", lines_of({"u1"}));
    start();
    append(projects / "-home-dev-app/s1.jsonl", lines_of({"u2", "u3"}));
    ASSERT_TRUE(wait_for_refreshes(1));
    // Several change reports may come for one append: only an import that stores rows tells the page.
    stop();
    // u1 was in the file before the thread started and was never stored, so the first import takes
    // all three lines. Later reports for the same append store nothing and send nothing.
    EXPECT_EQ(shell->events().front(), to_all("3"));
    for (const auto& event : shell->events()) {
        EXPECT_NE(event.payload, "0");
    }
    // The first refresh saw exactly one event, so the count is sent before the tooltip is
    // refreshed.
    EXPECT_EQ(tooltip_refreshes.front(), 1U);
    EXPECT_EQ(stored_uuids(), (std::vector<std::string>{"u1", "u2", "u3"}));
}

TEST_F(WatcherTest, CreatedRenamedAndNewFolderLogsAreImported) {
    std::filesystem::create_directories(projects);
    start();

    append(projects / "new.jsonl", lines_of({"created"}));
    ASSERT_TRUE(wait_for_refreshes(1));

    append(dir / "outside.tmp", lines_of({"renamed"}));
    // The file is written outside the watched folder and moved in, so only the rename can bring it
    // in.
    std::filesystem::rename(dir / "outside.tmp", projects / "renamed.jsonl");
    ASSERT_TRUE(wait_for_refreshes(2));

    // Written straight after its folder is made.
    std::filesystem::create_directories(projects / "-home-dev-new/sub");
    append(projects / "-home-dev-new/sub/s.jsonl", lines_of({"in-new-folder"}));
    ASSERT_TRUE(wait_for_refreshes(3));

    EXPECT_EQ(stored_uuids(), (std::vector<std::string>{"created", "in-new-folder", "renamed"}));
}

TEST_F(WatcherTest, OnlyFilesWithTheLogExtensionAreImported) {
    std::filesystem::create_directories(projects);
    start();
    // Only the last name is taken: the match is case-sensitive, .json is not enough, and a name
    // that is only the extension is skipped.
    append(projects / "a.JSONL", lines_of({"upper"}));
    append(projects / "a.json", lines_of({"json"}));
    append(projects / ".jsonl", lines_of({"dot"}));
    append(projects / "a.b.jsonl", lines_of({"taken"}));
    ASSERT_TRUE(wait_for_refreshes(1));
    stop();
    // Reports arrive in order: those of the other files were handled before the last one's.
    EXPECT_EQ(stored_uuids(), std::vector<std::string>{"taken"});
    EXPECT_EQ(shell->events().front(), to_all("1"));
}

TEST_F(WatcherTest, ADeletedLogOrOneAlreadyStoredChangesNothing) {
    append(projects / "old.jsonl", lines_of({"u1"}));
    append(projects / "kept.jsonl", lines_of({"u2"}));
    {
        auto guard = db->lock().value();
        // u1 and u2 are stored before the thread starts, so reading them again adds nothing.
        importer::import_new_entries(guard.connection(), {projects});
    }
    start();
    // Deleting a log leaves its rows in the store and sends no event.
    std::filesystem::remove(projects / "old.jsonl");
    append(projects / "kept.jsonl", "\n"); // a change, but no new line
    append(projects / "marker.jsonl", lines_of({"marker"}));
    ASSERT_TRUE(wait_for_refreshes(1));
    stop();
    EXPECT_EQ(stored_uuids(), (std::vector<std::string>{"marker", "u1", "u2"}));
    EXPECT_EQ(shell->events(), std::vector{to_all("1")});
}

TEST_F(WatcherTest, OneEventWithTwoLogsSendsTheirSum) {
    real_watcher = false;
    append(projects / "a.jsonl", lines_of({"a1", "a2", "a3"}));
    append(projects / "b.jsonl", lines_of({"b1", "b2"}));
    start();
    // One report names two logs and a non-log. notes.txt is skipped, and 3 + 2 rows give one event
    // of 5 and one refresh.
    send(platform::FileEvent{platform::FileEventKind::modify,
                             {projects / "a.jsonl", projects / "notes.txt", projects / "b.jsonl"}});
    ASSERT_TRUE(wait_for_refreshes(1));
    EXPECT_EQ(shell->events(), std::vector{to_all("5")});
    EXPECT_EQ(tooltip_refreshes, std::vector<std::size_t>{1});
}

TEST_F(WatcherTest, RemovalsAndErrorReportsAreDropped) {
    real_watcher = false;
    append(projects / "a.jsonl", lines_of({"a1"}));
    append(projects / "b.jsonl", lines_of({"b1"}));
    start();
    // The removal and the error report are dropped. The create report imports b alone, so a1 is
    // never stored although its file exists.
    send(platform::FileEvent{platform::FileEventKind::remove, {projects / "a.jsonl"}});
    send(platform::WatchError{"too many changes"});
    send(platform::FileEvent{platform::FileEventKind::create, {projects / "b.jsonl"}});
    ASSERT_TRUE(wait_for_refreshes(1));
    EXPECT_EQ(stored_uuids(), std::vector<std::string>{"b1"});
    EXPECT_EQ(shell->events(), std::vector{to_all("1")});
}

TEST_F(WatcherTest, APoisonedLockSkipsEveryPath) {
    real_watcher = false;
    append(projects / "a.jsonl", lines_of({"a1"}));
    test::poison(*db);
    start();
    // With the lock poisoned no path is imported, so neither an event nor a refresh follows before
    // the channel closes.
    send(platform::FileEvent{platform::FileEventKind::modify, {projects / "a.jsonl"}});
    stop();
    EXPECT_TRUE(shell->events().empty());
    EXPECT_TRUE(tooltip_refreshes.empty());
}

TEST_F(WatcherTest, AFolderRemovedAfterTheListWasBuiltGivesItsLineAndTheOthersAreWatched) {
    const auto gone = dir / "gone/projects";
    std::filesystem::create_directories(gone);
    std::filesystem::create_directories(projects);
    roots = {gone, projects};
    // The first folder is removed before the thread starts. start(2) waits for both attempts,
    // which the counting watcher records even when one fails.
    std::filesystem::remove_all(dir / "gone");
    start(2);
    append(projects / "a.jsonl", lines_of({"a1"}));
    ASSERT_TRUE(wait_for_refreshes(1));
    // The reason is the system's own ("No such file or directory" on Linux), as the watcher gives it.
    auto [reports, unused] = platform::make_report_channel();
    const auto reason = platform::create_file_watcher(std::move(reports)).value()->watch_recursive(gone);
    ASSERT_FALSE(reason.has_value());
    // The error line holds the folder's path text, then the reason, then a newline.
    EXPECT_EQ(errors(),
              std::vector<std::string>{"watch failed for " + platform::path_text(gone) + ": " + reason.error() + "\n"});
}

TEST_F(WatcherTest, NetworkFoldersAreSkippedSilentlyAndTheThreadWaitsForLocalOnes) {
    // Network paths in the Windows UNC form; start(0) only waits for the list to be read, since
    // neither path is handed to the watcher.
    roots = {R"(\\wsl.localhost\Ubuntu\home\dev\.claude\projects)", R"(\\wsl$\Debian\root\.claude\projects)"};
    start(0);
    std::this_thread::sleep_for(100ms); // a few checks of the list
    EXPECT_EQ(watch_calls, 0U);
    EXPECT_TRUE(errors().empty());
    // The thread keeps checking the list instead of ending with nothing to watch.
    EXPECT_FALSE(ended);
}

TEST_F(WatcherTest, AProjectsFolderThatAppearsLaterIsWatchedAndItsLogsImported) {
    // With an empty list the thread has nothing to watch and keeps reading the list again at each
    // check.
    roots = {};
    start(0);
    EXPECT_FALSE(ended);

    // Claude Code's first run makes the folder; the monitor's refresh or a rescan puts it in the list.
    append(projects / "-home-dev-app/s1.jsonl", lines_of({"before"}));
    // The file is there before the folder enters the list; the next check watches the folder and
    // imports what it already holds.
    set_roots({projects});
    ASSERT_TRUE(wait_for_refreshes(1));
    EXPECT_EQ(stored_uuids(), std::vector<std::string>{"before"});
    EXPECT_EQ(shell->events().front(), to_all("1"));

    append(projects / "-home-dev-other/s2.jsonl", lines_of({"after"}));
    ASSERT_TRUE(wait_for_refreshes(2));
    EXPECT_EQ(stored_uuids(), (std::vector<std::string>{"after", "before"}));
    // The folder is handed to the watcher once, though the list is checked many times.
    EXPECT_EQ(watch_calls, 1U);
    EXPECT_TRUE(errors().empty());
}

TEST_F(WatcherTest, AFolderThatCannotBeWatchedIsToldOnceAndWatchedOnceItExists) {
    const auto missing = dir / "missing";
    roots = {missing};
    // start(1) returns on the failed attempt, because the counting watcher counts it.
    start(1);
    ASSERT_TRUE(wait_for_error_lines(1));
    std::this_thread::sleep_for(100ms); // tried again at every check, told once
    // The reason is the system's own ("No such file or directory" on Linux), as the watcher gives it.
    auto [reports, unused] = platform::make_report_channel();
    const auto reason = platform::create_file_watcher(std::move(reports)).value()->watch_recursive(missing);
    ASSERT_FALSE(reason.has_value());
    EXPECT_EQ(errors(), std::vector<std::string>{"watch failed for " + platform::path_text(missing) + ": " +
                                                 reason.error() + "\n"});

    // Writing the log makes the folder; a later check watches it and imports the line, with no
    // second error line.
    append(missing / "s.jsonl", lines_of({"u1"}));
    ASSERT_TRUE(wait_for_refreshes(1));
    append(missing / "s.jsonl", lines_of({"u2"}));
    ASSERT_TRUE(wait_for_refreshes(2));
    EXPECT_EQ(stored_uuids(), (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(errors().size(), 1U);
}

TEST_F(WatcherTest, AFolderRemovedAndMadeAgainIsWatchedAgainSilently) {
    std::filesystem::create_directories(projects);
    start();
    // The watched folder disappears. After a pause of several checks it is made again with a log
    // in a subfolder, and it is watched again without any error line.
    std::filesystem::remove_all(projects);
    std::this_thread::sleep_for(100ms);
    append(projects / "p/s.jsonl", lines_of({"u1"}));
    ASSERT_TRUE(wait_for_refreshes(1));
    append(projects / "p/s.jsonl", lines_of({"u2"}));
    ASSERT_TRUE(wait_for_refreshes(2));
    EXPECT_EQ(stored_uuids(), (std::vector<std::string>{"u1", "u2"}));
    EXPECT_TRUE(errors().empty());
}

TEST_F(WatcherTest, FoldersLeftUnwatchedByTheWatchLimitAreToldOnceUntilAllAreWatched) {
    real_watcher = false;
    append(projects / "a.jsonl", lines_of({"a1"}));
    append(projects / "b.jsonl", lines_of({"b1"}));
    start();
    // WatchCoverage carries the number of folders left unwatched and the reason.
    const std::string reason = "the inotify watch limit (fs.inotify.max_user_watches) is reached";
    send(platform::WatchCoverage{3, reason});
    // A nonzero count is told once, and the 5 that follows is not told, until a zero count says
    // every folder is watched.
    send(platform::WatchCoverage{5, reason});
    send(platform::FileEvent{platform::FileEventKind::modify, {projects / "a.jsonl"}});
    ASSERT_TRUE(wait_for_refreshes(1));
    EXPECT_EQ(errors(), std::vector<std::string>{"could not watch 3 folders: " + reason + "\n"});

    send(platform::WatchCoverage{0, reason});
    // After the zero, a new shortfall is told again, and a count of one uses the singular
    // "folder".
    send(platform::WatchCoverage{1, reason});
    send(platform::FileEvent{platform::FileEventKind::modify, {projects / "b.jsonl"}});
    ASSERT_TRUE(wait_for_refreshes(2));
    EXPECT_EQ(errors(), (std::vector<std::string>{"could not watch 3 folders: " + reason + "\n",
                                                  "could not watch 1 folder: " + reason + "\n"}));
}

TEST_F(WatcherTest, FoldersTheWatchLimitRefusedAreWatchedWhenThereIsRoomAndTheirLogsImported) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "inotify's watch per folder: Windows watches a folder with everything below it at once";
    }
    for (const char* folder : {"a", "b", "c"}) {
        append(projects / folder / "s.jsonl", lines_of({std::string(folder) + "1"}));
    }
    std::atomic<bool> full = true;
    // The watcher retries refused folders every 50 ms.
    watcher_options.rewatch_period = 50ms;
    // While full holds, every folder but projects itself counts as over the limit, so the three
    // subfolders a, b and c are refused and reported as 3.
    watcher_options.at_watch_limit = [&](const std::filesystem::path& path) { return full && path != projects; };
    start();
    ASSERT_TRUE(wait_for_error_lines(1));
    std::this_thread::sleep_for(200ms); // walked again every 50 ms, told once
    EXPECT_EQ(errors(),
              std::vector<std::string>{
                  "could not watch 3 folders: the inotify watch limit (fs.inotify.max_user_watches) is reached\n"});
    EXPECT_TRUE(stored_uuids().empty());

    // Lifting the limit lets the next rewatch set the three watches.
    full = false;
    // The folders' entries are reported as created once their watches are set, so the watcher imports them.
    ASSERT_TRUE(wait_for_refreshes(3));
    EXPECT_EQ(stored_uuids(), (std::vector<std::string>{"a1", "b1", "c1"}));
    append(projects / "b" / "s.jsonl", lines_of({"b2"}));
    // Once watched, b takes new lines like any other folder.
    ASSERT_TRUE(wait_for_refreshes(4));
    EXPECT_EQ(stored_uuids(), (std::vector<std::string>{"a1", "b1", "b2", "c1"}));
    EXPECT_EQ(errors().size(), 1U);
}

TEST_F(WatcherTest, AWatcherThatCannotBeMadeGivesItsLine) {
    // run_watcher_with runs on the test's own thread here and returns after the failure, so
    // error_lines is read without the mutex.
    auto env = environment();
    env.create_watcher =
        [](platform::ReportSender) -> std::expected<std::unique_ptr<platform::FileWatcher>, std::string> {
        return std::unexpected(std::string("Too many open files"));
    };
    run_watcher_with(app, db, env);
    EXPECT_EQ(error_lines, std::vector<std::string>{"watcher init failed: Too many open files\n"});
}

TEST_F(WatcherTest, TheThreadEndsWhenTheChannelCloses) {
    std::filesystem::create_directories(projects);
    start();
    EXPECT_FALSE(ended);
    // Closing the channel alone ends the loop, and ended is set before the join returns.
    stop();
    EXPECT_TRUE(ended);
}

TEST_F(WatcherTest, TheSystemEnvironmentRefreshesTheTrayTooltip) {
    // The shell is attached and given an icon with the tray's id, and the system refresh then sets
    // exactly one tooltip on it.
    shell->attach(app);
    shell::TrayIconDescription description;
    description.id = "velmora-tray";
    ASSERT_TRUE(shell->build_tray_icon(std::move(description)));
    system_watcher_environment().refresh_tooltip(app, db);
    EXPECT_EQ(shell->tooltips().size(), 1U);
    shell->reset();
}

} // namespace
} // namespace velmora
