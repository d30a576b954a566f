#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::platform {

/// What happened to the paths of a file event. A change of name is `modify`, once under the old name and once
/// under the new one.
enum class FileEventKind { create, modify, remove };

/// A change below a watched folder: its kind and the full paths it concerns.
struct FileEvent {
    FileEventKind kind = FileEventKind::modify;
    std::vector<std::filesystem::path> paths;

    bool operator==(const FileEvent&) const = default;
};

/// A trouble of the watcher that does not end it (changes missed, a folder left unwatched), said in `message`.
struct WatchError {
    std::string message;

    bool operator==(const WatchError&) const = default;
};

/// How many folders the system's watch limit leaves unwatched, after a walk of the watched folders (the watcher walks
/// them again after missed changes, and from time to time while the limit refuses watches), and why. Sent when that
/// number changes; 0 once every folder is watched again.
struct WatchCoverage {
    std::size_t unwatched_folders = 0;
    std::string reason;

    bool operator==(const WatchCoverage&) const = default;
};

/// One report of a file watcher.
using WatchReport = std::variant<FileEvent, WatchError, WatchCoverage>;

class ReportChannel;
class ReportSender;
class ReportReceiver;

/// A channel of reports. A watcher stops draining the system's queue while the channel holds `capacity` reports,
/// so that a slow receiver shows as missed changes (an error report) rather than as unbounded memory.
[[nodiscard]] std::pair<ReportSender, ReportReceiver> make_report_channel(std::size_t capacity = 4096);

/// The sending end of a report channel. Copies share the channel; when the last copy goes, the channel closes.
class ReportSender {
public:
    /// Adds a report; never blocks. False, and nothing added, once the channel is closed.
    bool send(WatchReport report) const;
    /// Waits until the channel holds fewer reports than its capacity, or it is closed, or `stop` is requested.
    /// False when the wait ended without room.
    bool wait_for_room(std::stop_token stop) const;
    /// Closes the channel for every sender: the receiver takes what was sent before, then sees the end.
    void close() const;

private:
    friend std::pair<ReportSender, ReportReceiver> make_report_channel(std::size_t);
    struct Owner;
    explicit ReportSender(std::shared_ptr<Owner> owner) : m_owner(std::move(owner)) {}
    std::shared_ptr<Owner> m_owner;
};

/// The receiving end of a report channel.
class ReportReceiver {
public:
    /// The next report, waiting as long as it takes; none once the channel is closed and every report taken.
    [[nodiscard]] std::optional<WatchReport> receive();
    /// As `receive`, waiting at most `timeout`; none also when the time ran out.
    [[nodiscard]] std::optional<WatchReport> receive_for(std::chrono::milliseconds timeout);
    /// True once the channel is closed and every report sent before has been taken.
    [[nodiscard]] bool ended() const;

private:
    friend std::pair<ReportSender, ReportReceiver> make_report_channel(std::size_t);
    explicit ReportReceiver(std::shared_ptr<ReportChannel> channel) : m_channel(std::move(channel)) {}
    std::shared_ptr<ReportChannel> m_channel;
};

} // namespace velmora::platform
