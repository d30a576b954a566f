#pragma once

#include "platform/report_channel.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velmora::platform {

/// A recursive file-system watcher delivering its reports into the channel it was created with. Dropping it stops
/// the watching; the channel closes once its sender is gone.
class FileWatcher {
public:
    virtual ~FileWatcher() = default;

    /// Watches `path`: a file, or a folder with everything below it, sub-folders created later included (the
    /// entries they hold when their watch begins are reported as created). A relative path is taken from the current
    /// folder; a link naming the path is followed, links below it are not. Fails with a text when `path` is neither
    /// a folder nor a file, or cannot be watched at all; a sub-folder that cannot be watched gives an error report.
    virtual std::expected<void, std::string> watch_recursive(const std::filesystem::path& path) = 0;
};

/// How the system's file watcher copes with the watch limit.
struct FileWatcherOptions {
    /// While the watch limit leaves folders unwatched, how often the watched trees are walked again to set them.
    std::chrono::milliseconds rewatch_period = std::chrono::seconds(30);
    /// When set, asked for each watch that would be new: true refuses it as the system does at its watch limit. The
    /// system's limit is shared by every program of the user, so tests lower this one instead. Called under the
    /// watcher's lock, from any of its threads.
    std::function<bool(const std::filesystem::path&)> at_watch_limit;
};

/// The system's file watcher (inotify), delivering into `reports`; fails with a text when it cannot be created.
/// Folders left unwatched by the watch limit, or whose creation was missed when the system's queue overflowed, are
/// watched at a later walk of the trees; `WatchCoverage` reports say how many remain.
[[nodiscard]] std::expected<std::unique_ptr<FileWatcher>, std::string>
create_file_watcher(ReportSender reports, FileWatcherOptions options = {});

} // namespace velmora::platform
