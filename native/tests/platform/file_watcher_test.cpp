/*
 * Tests the inotify file watcher through its report channel: a watcher started on a folder or file
 * sends FileEvent, WatchError and WatchCoverage reports over a bounded channel. Watching builds
 * the channel and the watcher and keeps every report it takes. saw waits for one report and
 * remembers the others, so later checks can find reports that were already pulled. The tests cover
 * deep changes, renames, new and moved folders, links, queue overflow, and the watch limit, the
 * last also in a child process whose user namespace has its own lowered limit.
 */
#include "platform/file_watcher.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;

// Turns a report into one line for failure messages. kinds is indexed by the event kind's
// underlying value, so it must list the names in FileEventKind's order.
std::string describe(const WatchReport& report) {
    if (const auto* error = std::get_if<WatchError>(&report)) {
        return "error: " + error->message;
    }
    if (const auto* coverage = std::get_if<WatchCoverage>(&report)) {
        // Only the count is shown, not the reason.
        return "unwatched: " + std::to_string(coverage->unwatched_folders);
    }
    const auto& event = std::get<FileEvent>(report);
    static constexpr const char* kinds[] = {"create", "modify", "remove"};
    std::string text = kinds[static_cast<int>(event.kind)];
    for (const auto& path : event.paths) {
        text += " " + path.string();
    }
    return text;
}

/// A started watcher and the receiving end of its channel; keeps every report taken so far.
class Watching {
public:
    // The receiver sits in an optional because it only exists once the channel pair is made in the
    // body. value() throws if the watcher cannot be made, which fails the test.
    explicit Watching(std::size_t capacity = 4096, FileWatcherOptions options = {}) {
        auto [sender, receiver] = make_report_channel(capacity);
        m_receiver.emplace(std::move(receiver));
        watcher = create_file_watcher(std::move(sender), std::move(options)).value();
    }

    /// The coverage reports taken so far, in order.
    [[nodiscard]] std::vector<std::size_t> coverage() const {
        std::vector<std::size_t> counts;
        for (const auto& report : taken) {
            if (const auto* told = std::get_if<WatchCoverage>(&report)) {
                counts.push_back(told->unwatched_folders);
            }
        }
        return counts;
    }

    /// Takes reports until one equals `wanted`; false after `timeout` without it.
    bool saw(const WatchReport& wanted, std::chrono::milliseconds timeout = 10s) {
        // Reports taken by earlier calls are checked first, so a test can wait for several reports
        // in any order even when a later one arrived first.
        for (const auto& report : taken) {
            if (report == wanted) {
                return true;
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Polls in steps of 100 ms so the deadline is checked even when nothing comes. Every
        // report taken is kept, whether it is the wanted one or not.
        while (std::chrono::steady_clock::now() < deadline) {
            auto report = m_receiver->receive_for(100ms);
            if (!report) {
                continue;
            }
            taken.push_back(*report);
            if (*report == wanted) {
                return true;
            }
        }
        return false;
    }

    /// Takes what arrives within `quiet`.
    void drain(std::chrono::milliseconds quiet = 300ms) {
        // Stops at the first gap of `quiet` with nothing received, or when the channel is closed.
        while (auto report = m_receiver->receive_for(quiet)) {
            taken.push_back(std::move(*report));
        }
    }

    [[nodiscard]] std::string seen() const {
        std::string text;
        for (const auto& report : taken) {
            text += describe(report) + "\n";
        }
        return text;
    }

    // Lets a test read the channel directly; what it takes this way does not go into taken.
    ReportReceiver& receiver() { return *m_receiver; }

    std::unique_ptr<FileWatcher> watcher;
    std::vector<WatchReport> taken;

private:
    std::optional<ReportReceiver> m_receiver;
};

// Builds a one-path event. Reports are compared whole, so this matches only a report with exactly
// this one path.
WatchReport event(FileEventKind kind, const std::filesystem::path& path) {
    return FileEvent{kind, {path}};
}

void append(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

// A copy and then a move of the sender keep the channel open. Only when the last sender is gone
// does receive return nullopt, and the report sent earlier still comes first.
TEST(ReportChannel, ClosesWhenTheLastSenderGoesAfterItsReportsAreTaken) {
    auto [sender, receiver] = make_report_channel();
    {
        const ReportSender copy = sender;
        EXPECT_TRUE(copy.send(WatchError{"one"}));
        const ReportSender gone = std::move(sender);
    }
    EXPECT_EQ(receiver.receive(), WatchReport(WatchError{"one"}));
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

// close acts on the shared channel, so a copy made before it can no longer send either.
TEST(ReportChannel, ExplicitCloseEndsItForEverySender) {
    auto [sender, receiver] = make_report_channel();
    const ReportSender other = sender;
    sender.close();
    EXPECT_FALSE(other.send(WatchError{"late"}));
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

// With a capacity of 1 and one report queued, wait_for_room blocks. It must first end with false
// when its stop is requested, then with true once the other thread takes the report.
TEST(ReportChannel, WaitForRoomEndsOnStopOrWhenTheReceiverTakes) {
    auto [sender, receiver] = make_report_channel(1);
    sender.send(WatchError{"full"});
    std::stop_source stop;
    std::jthread waiter([&] { EXPECT_FALSE(sender.wait_for_room(stop.get_token())); });
    // The sleep gives the waiter time to block before the stop is requested.
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
    waiter.join();

    std::jthread taker([&] {
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(receiver.receive().has_value());
    });
    // A fresh stop_source's token is never requested, so only the taker's receive can end this
    // wait.
    EXPECT_TRUE(sender.wait_for_room(std::stop_source().get_token()));
}

// The file exists before the watch starts, so the first change seen is its modify, not its create.
TEST(FileWatcher, ReportsChangesDeepBelowTheFolder) {
    TempDir dir;
    const auto deep = dir / "projects/-home-dev-app/sub";
    write_file(deep / "a.jsonl", "{}\n");
    Watching w;
    ASSERT_TRUE(w.watcher->watch_recursive(dir / "projects").has_value());

    append(deep / "a.jsonl", "{}\n");
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, deep / "a.jsonl"))) << w.seen();
    write_file(dir / "projects/b.jsonl", "");
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "projects/b.jsonl"))) << w.seen();
    std::filesystem::remove(deep / "a.jsonl");
    EXPECT_TRUE(w.saw(event(FileEventKind::remove, deep / "a.jsonl"))) << w.seen();
}

// A rename must come as two modify reports, one for each name, not as a remove and a create.
TEST(FileWatcher, ARenameIsAModifyUnderBothNames) {
    TempDir dir;
    write_file(dir / "a.tmp", "{}\n");
    Watching w;
    ASSERT_TRUE(w.watcher->watch_recursive(dir.path()).has_value());

    std::filesystem::rename(dir / "a.tmp", dir / "a.jsonl");
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, dir / "a.tmp"))) << w.seen();
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, dir / "a.jsonl"))) << w.seen();
}

TEST(FileWatcher, ANewSubFolderIsWatchedAtOnceAndItsFirstFilesAreReported) {
    TempDir dir;
    Watching w;
    ASSERT_TRUE(w.watcher->watch_recursive(dir.path()).has_value());

    // Written straight after the folders are made: before the new watches exist, most of the time.
    std::filesystem::create_directories(dir / "new/inner");
    write_file(dir / "new/inner/a.jsonl", "{}\n");
    // Both the folder's create and the file's create must arrive even when the file already exists
    // before new/inner is watched, so a new folder's contents have to be reported when its watch
    // is set.
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "new"))) << w.seen();
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "new/inner/a.jsonl"))) << w.seen();

    append(dir / "new/inner/a.jsonl", "{}\n");
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, dir / "new/inner/a.jsonl"))) << w.seen();
}

// A folder renamed into the tree is reported as a modify of its name, with its contents as
// created. Once it is renamed out, a write at its new place must add no report.
TEST(FileWatcher, AFolderMovedInIsWatchedAndOneMovedOutIsForgotten) {
    TempDir dir;
    write_file(dir / "outside/held.jsonl", "{}\n");
    std::filesystem::create_directories(dir / "tree");
    Watching w;
    ASSERT_TRUE(w.watcher->watch_recursive(dir / "tree").has_value());

    std::filesystem::rename(dir / "outside", dir / "tree/moved");
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, dir / "tree/moved"))) << w.seen();
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "tree/moved/held.jsonl"))) << w.seen();
    append(dir / "tree/moved/held.jsonl", "{}\n");
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, dir / "tree/moved/held.jsonl"))) << w.seen();

    std::filesystem::rename(dir / "tree/moved", dir / "away");
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, dir / "tree/moved"))) << w.seen();
    // drain takes the reports still arriving from the move, so before counts only what came before
    // the write.
    w.drain();
    const std::size_t before = w.taken.size();
    append(dir / "away/held.jsonl", "{}\n");
    w.drain();
    EXPECT_EQ(w.taken.size(), before) << w.seen();
}

TEST(FileWatcher, ARelativePathIsTakenFromTheCurrentFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "logs");
    const auto previous = std::filesystem::current_path();
    // The current folder is changed only for the watch_recursive call and put back at once, so the
    // path has to be resolved during that call; the report later carries the full path.
    std::filesystem::current_path(dir.path());
    Watching w;
    const auto watched = w.watcher->watch_recursive("logs");
    std::filesystem::current_path(previous);
    ASSERT_TRUE(watched.has_value()) << watched.error();

    write_file(dir / "logs/a.jsonl", "{}\n");
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "logs/a.jsonl"))) << w.seen();
}

// A single file can be the watched root; its report names the file itself.
TEST(FileWatcher, AFileCanBeWatchedOnItsOwn) {
    TempDir dir;
    write_file(dir / "a.jsonl", "");
    Watching w;
    ASSERT_TRUE(w.watcher->watch_recursive(dir / "a.jsonl").has_value());
    append(dir / "a.jsonl", "{}\n");
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, dir / "a.jsonl"))) << w.seen();
}

TEST(FileWatcher, RefusesWhatIsNeitherAFolderNorAFile) {
    TempDir dir;
    // A named pipe is neither a folder nor a regular file.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    Watching w;

    const auto pipe = w.watcher->watch_recursive(dir / "pipe");
    ASSERT_FALSE(pipe.has_value());
    // A path that exists but is of another kind gets the watcher's own message, while a missing
    // path gets the system's text for the error.
    EXPECT_EQ(pipe.error(), "neither a folder nor a file: " + (dir / "pipe").string());
    const auto missing = w.watcher->watch_recursive(dir / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory");
}

// The watched root may be a link, and reports then name files under the link's path, not the real
// one. A link inside the tree is not followed, so writes behind it are not reported.
TEST(FileWatcher, FollowsALinkNamingTheFolderButNoLinkBelowIt) {
    TempDir dir;
    write_file(dir / "real/a.jsonl", "");
    write_file(dir / "elsewhere/b.jsonl", "");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "real/inner-link");
    Watching w;
    ASSERT_TRUE(w.watcher->watch_recursive(dir / "link").has_value());

    // The write behind the inner link comes first, so any report of it would be taken by saw or
    // drain before the check below.
    append(dir / "elsewhere/b.jsonl", "{}\n");
    append(dir / "real/a.jsonl", "{}\n");
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, dir / "link/a.jsonl"))) << w.seen();
    w.drain();
    for (const auto& report : w.taken) {
        EXPECT_NE(report, event(FileEventKind::modify, dir / "link/inner-link/b.jsonl")) << w.seen();
    }
}

TEST(FileWatcher, AFullSystemQueueBecomesAnErrorReportAndWatchingGoesOn) {
    std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    limit_file >> limit;
    // Skipped when the limit cannot be read or is too large to exceed quickly.
    if (limit <= 0 || limit > 200000) {
        GTEST_SKIP() << "the inotify queue limit is " << limit;
    }
    TempDir dir;
    // A channel of one report: the watcher stops reading the system's queue until the test takes from it, after at
    // most one read of 64 KiB (2048 events of these names) that may come before the channel is full.
    Watching w(1);
    ASSERT_TRUE(w.watcher->watch_recursive(dir.path()).has_value());
    // 4096 creates beyond the limit are more than the 2048 events one read can take off the queue,
    // so the queue must overflow.
    for (long i = 0; i < limit + 4096; ++i) {
        const int fd = ::open((dir / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    bool overflowed = false;
    // Reads the channel directly until it is quiet for 500 ms, so taken does not grow here; every
    // error report seen must speak of an overflow.
    while (auto report = w.receiver().receive_for(500ms)) {
        if (const auto* error = std::get_if<WatchError>(&*report)) {
            overflowed = true;
            EXPECT_NE(error->message.find("overflowed"), std::string::npos) << error->message;
        }
    }
    EXPECT_TRUE(overflowed);

    // After the overflow, the same watch must still report new files.
    write_file(dir / "after.jsonl", "");
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "after.jsonl"))) << w.seen();
}

/// The system's queue limit, or none when it is too large to fill in a test.
std::optional<long> queue_limit() {
    std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    limit_file >> limit;
    // Same bounds as the overflow test above: too large a limit would take too long to fill.
    if (limit <= 0 || limit > 200000) {
        return std::nullopt;
    }
    return limit;
}

// Folders made while events are being dropped can only be found by the walk the watcher makes
// after an overflow.
TEST(FileWatcher, FoldersMadeWhileTheQueueOverflowedAreWatchedAfterIt) {
    const auto limit = queue_limit();
    if (!limit) {
        GTEST_SKIP() << "the inotify queue limit cannot be filled here";
    }
    TempDir dir;
    Watching w(1);
    ASSERT_TRUE(w.watcher->watch_recursive(dir.path()).has_value());
    for (long i = 0; i < *limit + 4096; ++i) {
        const int fd = ::open((dir / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // The queue is full: the creation of these folders is lost.
    for (int i = 0; i < 10; ++i) {
        write_file(dir / ("n" + std::to_string(i)) / "first.jsonl", "{}\n");
    }
    // Their entries are reported once the walk after the overflow has watched them.
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "n7/first.jsonl"), 30s));
    write_file(dir / "n4/after.jsonl", "");
    // A file made after the walk shows that n4 has a watch of its own and was not only listed
    // once.
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "n4/after.jsonl"))) << "n4 is not watched";
    append(dir / "n9/first.jsonl", "{}\n");
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, dir / "n9/first.jsonl"))) << "n9 is not watched";
    // Nothing was left unwatched, so there is no count to tell.
    EXPECT_TRUE(w.coverage().empty());
}

// at_watch_limit decides for each path whether its watch is refused; here that is every folder but
// the root while full is set. The six d folders plus d2/inner give the 7 unwatched folders
// expected.
TEST(FileWatcher, FoldersRefusedByTheWatchLimitAreCountedOnceAndWatchedWhenThereIsRoom) {
    TempDir dir;
    for (int i = 0; i < 6; ++i) {
        write_file(dir / ("tree/d" + std::to_string(i)) / "s.jsonl", "{}\n");
    }
    std::filesystem::create_directories(dir / "tree/d2/inner");
    std::atomic<bool> full = true;
    std::atomic<int> asked = 0;
    FileWatcherOptions options;
    // Unwatched folders are walked again every 50 ms.
    options.rewatch_period = 50ms;
    options.at_watch_limit = [&, root = dir / "tree"](const std::filesystem::path& path) {
        ++asked;
        // Refuses every path except the root while full holds, and asked counts every query.
        return full.load() && path != root;
    };
    Watching w(4096, options);
    ASSERT_TRUE(w.watcher->watch_recursive(dir / "tree").has_value());
    ASSERT_TRUE(w.saw(WatchCoverage{7, "the inotify watch limit (fs.inotify.max_user_watches) is reached"}, 5s))
        << w.seen();
    // Walked again every 50 ms while the limit holds, but the same count is not sent again.
    const int asked_before = asked;
    std::this_thread::sleep_for(500ms);
    w.drain(50ms);
    EXPECT_GE(asked - asked_before, 2 * 7);
    EXPECT_EQ(w.coverage(), std::vector<std::size_t>{7});

    // Lifting the limit must bring a coverage report of 0 and watches on every folder.
    full = false;
    ASSERT_TRUE(w.saw(WatchCoverage{0, "the inotify watch limit (fs.inotify.max_user_watches) is reached"}, 5s))
        << w.seen();
    // What was written in a folder before its watch began is reported as created.
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "tree/d3/s.jsonl"))) << w.seen();
    append(dir / "tree/d5/s.jsonl", "{}\n");
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, dir / "tree/d5/s.jsonl"))) << w.seen();
    // d2/inner, nested in a folder that was refused, must be watched as well.
    write_file(dir / "tree/d2/inner/late.jsonl", "");
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "tree/d2/inner/late.jsonl"))) << w.seen();
}

TEST(FileWatcher, ClosesItsChannelWhenDropped) {
    TempDir dir;
    Watching w;
    ASSERT_TRUE(w.watcher->watch_recursive(dir.path()).has_value());
    // Dropping the watcher must close the channel, so the receiver sees its end.
    w.watcher.reset();
    EXPECT_EQ(w.receiver().receive_for(5s), std::nullopt);
    write_file(dir / "late.jsonl", "");
}

/// Runs `body` in a child process inside a user namespace whose inotify watch limit is `watches`; 77 from the child
/// means the system allows no such namespace.
int in_namespace_with_watch_limit(int watches, const std::function<bool()>& body) {
    // The child ends with _exit, which skips the parent's exit handlers and destructors; 0 means
    // the body passed and 1 means it failed.
    const pid_t child = fork();
    if (child == 0) {
        // A new user namespace lets the child set an inotify watch limit of its own without rights
        // over the whole system.
        if (unshare(CLONE_NEWUSER) != 0) {
            _exit(77);
        }
        std::ofstream limit("/proc/sys/user/max_inotify_watches");
        limit << watches;
        limit.close();
        // Checked after close, so a write of the limit that fails also counts as no namespace.
        if (!limit) {
            _exit(77);
        }
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives 2, which the caller reads as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

TEST(FileWatcher, TheSystemsWatchLimitIsCountedAndTheWatchesAreSetWhenItIsRaised) {
    TempDir dir;
    for (int i = 0; i < 6; ++i) {
        std::filesystem::create_directories(dir / ("tree/d" + std::to_string(i)));
    }
    std::filesystem::create_directories(dir / "second");
    const int code = in_namespace_with_watch_limit(4, [&] {
        FileWatcherOptions options;
        options.rewatch_period = 50ms;
        Watching w(4096, options);
        // The root and three sub-folders fit; the three others meet the limit.
        if (!w.watcher->watch_recursive(dir / "tree")) {
            std::cerr << "the first root was refused\n";
            return false;
        }
        const bool counted =
            w.saw(WatchCoverage{3, "the inotify watch limit (fs.inotify.max_user_watches) is reached"}, 5s);
        // With no room left, a second root must be refused with a message naming the watch limit.
        const auto second = w.watcher->watch_recursive(dir / "second");
        const bool refused = !second && second.error().find("watch limit") != std::string::npos;

        // Raising the limit inside the namespace lets the next walk set the missing watches, and a
        // coverage report of 0 confirms it.
        std::ofstream limit("/proc/sys/user/max_inotify_watches");
        limit << 64;
        limit.close();
        const bool recovered =
            w.saw(WatchCoverage{0, "the inotify watch limit (fs.inotify.max_user_watches) is reached"}, 5s);
        bool watched = true;
        for (int i = 0; i < 6; ++i) {
            const auto file = dir / ("tree/d" + std::to_string(i)) / "late.jsonl";
            write_file(file, "");
            // Each of the six folders must report a new file, which shows they are all watched.
            watched = watched && w.saw(event(FileEventKind::create, file));
        }
        if (!counted || !refused || !recovered || !watched) {
            std::cerr << w.seen() << (second ? "second watched" : second.error()) << "\n";
        }
        return counted && refused && recovered && watched;
    });
    // 77 is the child's own code for a system that allows no such namespace.
    if (code == 77) {
        GTEST_SKIP() << "no user namespace to lower the watch limit in";
    }
    EXPECT_EQ(code, 0);
}

} // namespace
} // namespace velmora::platform
