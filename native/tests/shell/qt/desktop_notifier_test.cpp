/*
 * Tests the desktop notifier against a real D-Bus session: RecordingService starts a private bus
 * with a recording notification service and reads back what it logged, SessionBusAddress points
 * this process at that bus, and each test shows notifications, mostly from threads other than the
 * main one, then checks the recorded call or the error text. Failure cases are an unreachable bus,
 * a bus without the notification service and a bus that went away between calls.
 */
#include "shell/qt/desktop_notifier.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// The current environment is handed to posix_spawnp, so the child sees the same variables,
// including the session settings.
extern char** environ;

namespace velmora {
namespace {

using test::TempDir;

/// The recording notification service on a private session bus of its own (`dbus-run-session`), stopped with
/// its bus on destruction.
class RecordingService {
public:
    explicit RecordingService(std::filesystem::path record, bool claim_name = true) : m_record(std::move(record)) {
        int out[2];
        if (pipe(out) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child the pipe's write end becomes standard output and the read end is closed;
        // the parent closes its own write end after spawning, so a read returns end-of-file once
        // the child's side is gone instead of blocking.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {"dbus-run-session", "--", VELMORA_NOTIFICATION_RECORDER, m_record.string()};
        // The flag makes the recorder skip claiming the notification name, leaving a bus with no
        // notification service on it.
        if (!claim_name) {
            args.emplace_back("--no-service");
        }
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // posix_spawnp returns an error number instead of setting errno; any nonzero value means
        // nothing was started.
        const int spawned = posix_spawnp(&m_session, "dbus-run-session", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            throw std::runtime_error("cannot run dbus-run-session");
        }
        // The constructor blocks until the recorder reports its pid and bus address, so a test
        // starts only once the service is on the bus.
        read_ready_line(out[0]);
        close(out[0]);
    }

    ~RecordingService() {
        if (m_recorder > 0) {
            // Ending the recorder ends dbus-run-session's child, after which the session and its
            // bus exit and waitpid reaps it.
            kill(m_recorder, SIGTERM);
        }
        int status = 0;
        waitpid(m_session, &status, 0);
    }

    RecordingService(const RecordingService&) = delete;
    RecordingService& operator=(const RecordingService&) = delete;

    [[nodiscard]] const std::string& address() const { return m_address; }

    /// Every notification recorded so far.
    [[nodiscard]] std::vector<QJsonObject> records() const {
        std::vector<QJsonObject> out;
        // The record file is read afresh on each call, one JSON object per line; the empty piece
        // after the final newline is skipped.
        const std::string text = test::read_file(m_record);
        for (const auto& line : QByteArray::fromStdString(text).split('\n')) {
            if (!line.isEmpty()) {
                out.push_back(QJsonDocument::fromJson(line).object());
            }
        }
        return out;
    }

private:
    void read_ready_line(int fd) {
        std::string line;
        // The ready line is awaited for at most 20 seconds, polling every 200 ms so the deadline
        // is checked while nothing arrives; a read of zero or less means the child closed the pipe
        // and ends the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 200) <= 0) {
                continue;
            }
            char buffer[512];
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            line.append(buffer, static_cast<std::size_t>(got));
        }
        char address[512] = {};
        int pid = 0;
        // The line must read "ready <pid> <address>"; the address is capped at 511 characters to
        // fit the buffer with its terminator, and anything else, such as an empty line after a
        // timeout, throws with the text read.
        if (std::sscanf(line.c_str(), "ready %d %511s", &pid, address) != 2) {
            throw std::runtime_error("the recorder did not start: " + line);
        }
        m_recorder = pid;
        m_address = address;
    }

    std::filesystem::path m_record;
    pid_t m_session = 0;
    pid_t m_recorder = 0;
    std::string m_address;
};

/// Points the session bus address of this process at `address` while alive.
class SessionBusAddress {
public:
    explicit SessionBusAddress(const std::string& address) : m_env("DBUS_SESSION_BUS_ADDRESS", address.c_str()) {}

private:
    test::ScopedEnv m_env;
};

// A 2 × 2 RGBA image takes 16 bytes, four per pixel; the other side checks only the first pixel's
// bytes.
shell::RgbaIcon two_by_two_icon() {
    shell::RgbaIcon icon;
    icon.width = 2;
    icon.height = 2;
    icon.rgba = {0x11, 0x22, 0x33, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return icon;
}

/// Shows one notification from a thread of its own, as the monitor thread does.
shell::Status show_from_thread(shell::Notifier& notifier, std::string title, std::string body) {
    shell::Status result;
    // The lambda captures by reference; join returns before this function does, so the captured
    // locals outlive the thread.
    std::thread([&] { result = notifier.show(title, body); }).join();
    return result;
}

TEST(DesktopNotifier, ShowsThroughTheSessionBusServiceAsTheApplication) {
    TempDir dir;
    const RecordingService service(dir / "record.jsonl");
    const SessionBusAddress bus(service.address());
    const auto notifier = desktop_notifier(two_by_two_icon());

    // The text carries non-ASCII characters to check that they reach the service as UTF-8.
    const auto shown = show_from_thread(*notifier, "Limite session (5h)", "Fenêtre session à 134% de ta limite.");
    ASSERT_TRUE(shown.has_value()) << shown.error();

    const auto records = service.records();
    ASSERT_EQ(records.size(), 1U);
    const QJsonObject& r = records[0];
    EXPECT_EQ(r["app_name"].toString(), "Velmora");
    EXPECT_EQ(r["replaces_id"].toInt(), 0);
    EXPECT_EQ(r["app_icon"].toString(), "");
    EXPECT_EQ(r["summary"].toString(), "Limite session (5h)");
    EXPECT_EQ(r["body"].toString(), QString::fromUtf8("Fenêtre session à 134% de ta limite."));
    EXPECT_TRUE(r["actions"].toArray().isEmpty());
    EXPECT_EQ(r["expire_timeout"].toInt(), -1);
    const QJsonObject hints = r["hints"].toObject();
    EXPECT_EQ(hints["desktop-entry"].toString(), "com.quimbel.velmora");
    const QJsonObject image = hints["image-data"].toObject();
    EXPECT_EQ(image["width"].toInt(), 2);
    EXPECT_EQ(image["height"].toInt(), 2);
    // Derived from the icon: a row is 2 pixels × 4 channels = 8 bytes, and 2 rows make the 16
    // bytes below.
    EXPECT_EQ(image["rowstride"].toInt(), 8);
    EXPECT_TRUE(image["has_alpha"].toBool());
    EXPECT_EQ(image["bits_per_sample"].toInt(), 8);
    EXPECT_EQ(image["channels"].toInt(), 4);
    EXPECT_EQ(image["bytes"].toInt(), 16);
    EXPECT_EQ(image["first_pixel"].toString(), "112233ff");
}

TEST(DesktopNotifier, ShowsFromSeveralThreadsAtOnceAndWithoutAnImage) {
    TempDir dir;
    const RecordingService service(dir / "record.jsonl");
    const SessionBusAddress bus(service.address());
    const auto notifier = desktop_notifier();

    std::vector<std::thread> threads;
    std::vector<shell::Status> results(4);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Four threads call show on one notifier at once; each writes only its own slot, and all
        // joins come before any slot is read.
        threads.emplace_back([&, i] { results[i] = notifier->show("t", "body " + std::to_string(i)); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        EXPECT_TRUE(result.has_value()) << result.error();
    }
    const auto records = service.records();
    ASSERT_EQ(records.size(), 4U);
    for (const auto& record : records) {
        EXPECT_FALSE(record["hints"].toObject().contains("image-data"));
        EXPECT_EQ(record["hints"].toObject()["desktop-entry"].toString(), "com.quimbel.velmora");
    }
}

TEST(DesktopNotifier, FailsWithoutASessionBus) {
    TempDir dir;
    // The address names a socket path in the temporary folder that nothing creates, so connecting
    // fails.
    const SessionBusAddress bus("unix:path=" + (dir / "no-bus-here").string());
    const auto notifier = desktop_notifier();
    const auto shown = show_from_thread(*notifier, "t", "b");
    ASSERT_FALSE(shown.has_value());
    EXPECT_TRUE(shown.error().starts_with("no session bus")) << shown.error();
}

TEST(DesktopNotifier, FailsWithoutANotificationServiceOnTheBus) {
    TempDir dir;
    const RecordingService bus_only(dir / "record.jsonl", false);
    const SessionBusAddress bus(bus_only.address());
    const auto notifier = desktop_notifier();
    const auto shown = show_from_thread(*notifier, "t", "b");
    ASSERT_FALSE(shown.has_value());
    // The error must name the notification service's bus name.
    EXPECT_NE(shown.error().find("org.freedesktop.Notifications"), std::string::npos) << shown.error();
}

TEST(DesktopNotifier, ConnectsAgainAfterTheBusWentAway) {
    TempDir dir;
    // The notifier outlives the first bus, so showing on the second needs a fresh connection.
    const auto notifier = desktop_notifier();
    {
        const RecordingService first(dir / "first.jsonl");
        const SessionBusAddress bus(first.address());
        ASSERT_TRUE(show_from_thread(*notifier, "t", "one").has_value());
    }
    const RecordingService second(dir / "second.jsonl");
    const SessionBusAddress bus(second.address());
    // The first attempt may still find the old connection's end.
    if (!show_from_thread(*notifier, "t", "two").has_value()) {
        ASSERT_TRUE(show_from_thread(*notifier, "t", "two").has_value());
    }
    ASSERT_EQ(second.records().size(), 1U);
    EXPECT_EQ(second.records()[0]["body"].toString(), "two");
}

} // namespace
} // namespace velmora

int main(int argc, char** argv) {
    // As in the program: a Qt application exists, its main thread busy elsewhere while notifications are shown.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
