#pragma once

#include "platform/report_channel.h"

#include <expected>
#include <filesystem>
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

/// The system's file watcher (inotify), delivering into `reports`; fails with a text when it cannot be created.
[[nodiscard]] std::expected<std::unique_ptr<FileWatcher>, std::string> create_file_watcher(ReportSender reports);

} // namespace velmora::platform
