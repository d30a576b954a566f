/*
 * Runs the watcher tests against the Windows watcher through the same report channel. The Watching
 * helper here matches the Linux tests' helper but takes no options. Reports are compared whole, so
 * the expected paths must match exactly, and describe prints them through path_text. Besides the
 * shared cases, it checks the removal of a file watched on its own, the refusal of a device name,
 * and where Windows reports moves differently.
 */
#include "platform/file_watcher.h"

#include "platform/fs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// The folder watcher on ReadDirectoryChangesW: the same behaviours as the inotify one, and the overflow of the
// system's change buffer.
namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;

// Unlike the Linux helper, this one also prints the coverage reason, and it prints paths through
// path_text.
std::string describe(const WatchReport& report) {
    if (const auto* error = std::get_if<WatchError>(&report)) {
        return "error: " + error->message;
    }
    if (const auto* coverage = std::get_if<WatchCoverage>(&report)) {
        return "coverage: " + std::to_string(coverage->unwatched_folders) + " " + coverage->reason;
    }
    const auto& event = std::get<FileEvent>(report);
    static constexpr const char* kinds[] = {"create", "modify", "remove"};
    std::string text = kinds[static_cast<int>(event.kind)];
    for (const auto& path : event.paths) {
        text += " " + path_text(path);
    }
    return text;
}

/// A started watcher and the receiving end of its channel; keeps every report taken so far.
class Watching {
public:
    // Without options the watcher uses its defaults; value() throws if it cannot be made, which
    // fails the test.
    explicit Watching(std::size_t capacity = 4096) {
        auto [sender, receiver] = make_report_channel(capacity);
        m_receiver.emplace(std::move(receiver));
        watcher = create_file_watcher(std::move(sender)).value();
    }

    /// Takes reports until one equals `wanted`; false after `timeout` without it.
    bool saw(const WatchReport& wanted, std::chrono::milliseconds timeout = 10s) {
        // Reports already taken are checked first, so reports may be awaited in any order.
        for (const auto& report : taken) {
            if (report == wanted) {
                return true;
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Polls in steps of 100 ms so the deadline is checked even when nothing comes.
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
        // Stops at the first quiet gap, or when the channel closes.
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

    ReportReceiver& receiver() { return *m_receiver; }

    std::unique_ptr<FileWatcher> watcher;
    std::vector<WatchReport> taken;

private:
    std::optional<ReportReceiver> m_receiver;
};

WatchReport event(FileEventKind kind, const std::filesystem::path& path) {
    return FileEvent{kind, {path}};
}

void append(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

TEST(FileWatcher, ReportsChangesDeepBelowTheFolder) {
    TempDir dir;
    const auto deep = dir / "projects/-home-dev-app/sub";
    write_file(deep / "a.jsonl", "{}\n");
    Watching w;
    ASSERT_TRUE(w.watcher->watch_recursive(dir / "projects").has_value());

    // The file exists before the watch starts, so its first report is a modify.
    append(deep / "a.jsonl", "{}\n");
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, deep / "a.jsonl"))) << w.seen();
    write_file(dir / "projects/b.jsonl", "");
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "projects/b.jsonl"))) << w.seen();
    std::filesystem::remove(deep / "a.jsonl");
    EXPECT_TRUE(w.saw(event(FileEventKind::remove, deep / "a.jsonl"))) << w.seen();
}

TEST(FileWatcher, ARenameIsAModifyUnderBothNames) {
    TempDir dir;
    write_file(dir / "a.tmp", "{}\n");
    Watching w;
    ASSERT_TRUE(w.watcher->watch_recursive(dir.path()).has_value());

    // A rename inside the tree comes as a pair of names, each reported as modify.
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
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "new"))) << w.seen();
    // The file may exist before new/inner has a watch, yet its create must still be reported.
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "new/inner/a.jsonl"))) << w.seen();

    append(dir / "new/inner/a.jsonl", "{}\n");
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, dir / "new/inner/a.jsonl"))) << w.seen();
}

// Windows tells a folder moved in from outside the tree as added, and one moved out as removed; only a rename
// inside the tree comes as a pair of names.
TEST(FileWatcher, AFolderMovedInIsWatchedAndOneMovedOutIsForgotten) {
    TempDir dir;
    write_file(dir / "outside/held.jsonl", "{}\n");
    std::filesystem::create_directories(dir / "tree");
    Watching w;
    ASSERT_TRUE(w.watcher->watch_recursive(dir / "tree").has_value());

    std::filesystem::rename(dir / "outside", dir / "tree/moved");
    // A folder moved in from outside is reported as created, where inotify reports a modify.
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "tree/moved"))) << w.seen();
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "tree/moved/held.jsonl"))) << w.seen();
    append(dir / "tree/moved/held.jsonl", "{}\n");
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, dir / "tree/moved/held.jsonl"))) << w.seen();

    std::filesystem::rename(dir / "tree/moved", dir / "tree/renamed");
    // A rename inside the tree gives a modify under both names. The held file is then reported as
    // created under the new name.
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, dir / "tree/moved"))) << w.seen();
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, dir / "tree/renamed"))) << w.seen();
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "tree/renamed/held.jsonl"))) << w.seen();

    std::filesystem::rename(dir / "tree/renamed", dir / "away");
    // A folder moved out of the tree is reported as removed.
    EXPECT_TRUE(w.saw(event(FileEventKind::remove, dir / "tree/renamed"))) << w.seen();
    append(dir / "away/held.jsonl", "{}\n");
    w.drain();
    // Nothing is told of the folder where it went (Wine may still tell of its old name, a path gone from the tree).
    for (const auto& report : w.taken) {
        const auto* change = std::get_if<FileEvent>(&report);
        // Any report that is not a file event fails here, before paths.front() is read from it.
        ASSERT_NE(change, nullptr) << w.seen();
        EXPECT_EQ(path_text(change->paths.front()).find(path_text(dir / "away")), std::string::npos) << w.seen();
    }
}

TEST(FileWatcher, ARelativePathIsTakenFromTheCurrentFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "logs");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Watching w;
    // The path is resolved while the current folder is changed; the folder is put back at once.
    const auto watched = w.watcher->watch_recursive("logs");
    std::filesystem::current_path(previous);
    ASSERT_TRUE(watched.has_value()) << watched.error();

    write_file(dir / "logs/a.jsonl", "{}\n");
    EXPECT_TRUE(w.saw(event(FileEventKind::create, dir / "logs/a.jsonl"))) << w.seen();
}

TEST(FileWatcher, AFileCanBeWatchedOnItsOwn) {
    TempDir dir;
    write_file(dir / "a.jsonl", "");
    Watching w;
    // A single file can be the watched root.
    ASSERT_TRUE(w.watcher->watch_recursive(dir / "a.jsonl").has_value());
    append(dir / "a.jsonl", "{}\n");
    EXPECT_TRUE(w.saw(event(FileEventKind::modify, dir / "a.jsonl"))) << w.seen();
}

TEST(FileWatcher, RefusesWhatIsNeitherAFolderNorAFile) {
    TempDir dir;
    Watching w;
    // NUL names the null device, which is neither folder nor file; only the refusal is checked,
    // not its message.
    const auto device = w.watcher->watch_recursive("NUL");
    EXPECT_FALSE(device.has_value());
    const auto missing = w.watcher->watch_recursive(dir / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().find("neither"), std::string::npos) << missing.error(); // the system's reason
    EXPECT_FALSE(missing.error().empty());
}

TEST(FileWatcher, ARemovedFileIsReportedWhenWatchedOnItsOwn) {
    TempDir dir;
    write_file(dir / "a.jsonl", "");
    write_file(dir / "other.jsonl", "");
    Watching w;
    // Only a.jsonl is watched, so a change to its neighbour in the same folder must bring no
    // report.
    ASSERT_TRUE(w.watcher->watch_recursive(dir / "a.jsonl").has_value());
    // other.jsonl is changed before the removal, so any report of it would already be taken by the
    // time the loop below checks.
    append(dir / "other.jsonl", "{}\n");
    std::filesystem::remove(dir / "a.jsonl");
    EXPECT_TRUE(w.saw(event(FileEventKind::remove, dir / "a.jsonl"))) << w.seen();
    for (const auto& report : w.taken) {
        EXPECT_NE(report, event(FileEventKind::modify, dir / "other.jsonl")) << w.seen();
    }
}

TEST(FileWatcher, AnOverflowOfTheChangeBufferBecomesAnErrorReportAndWatchingGoesOn) {
    TempDir dir;
    // A channel of one report: the watcher asks for no more changes until the test takes from it, while the system
    // keeps what happens meanwhile in a buffer of 64 KiB, which the names below overflow many times.
    Watching w(1);
    ASSERT_TRUE(w.watcher->watch_recursive(dir.path()).has_value());
    // 6000 creates with long names far exceed 64 KiB of change records.
    for (int i = 0; i < 6000; ++i) {
        const std::wstring name = (dir.path() / ("a-long-enough-file-name-" + std::to_string(i))).native();
        // CREATE_NEW fails if the file already exists, so each pass makes a new file.
        HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    bool overflowed = false;
    // Reads directly until the channel is quiet for 1 s; every error report must speak of an
    // overflow.
    while (auto report = w.receiver().receive_for(1s)) {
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

TEST(FileWatcher, ClosesItsChannelWhenDropped) {
    TempDir dir;
    Watching w;
    ASSERT_TRUE(w.watcher->watch_recursive(dir.path()).has_value());
    // Dropping the watcher must close the channel, so receive_for gives nullopt.
    w.watcher.reset();
    EXPECT_EQ(w.receiver().receive_for(5s), std::nullopt);
    write_file(dir / "late.jsonl", "");
}

} // namespace
} // namespace velmora::platform
