#pragma once

#include "app/tooltip_refresh.h"
#include "platform/file_watcher.h"
#include "shell/app_handle.h"
#include "store/store.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// Creates a file watcher delivering into `reports`, or says why it cannot.
using FileWatcherFactory =
    std::function<std::expected<std::unique_ptr<platform::FileWatcher>, std::string>(platform::ReportSender reports)>;

/// What the watcher thread asks of the system, so that it runs in tests on a temporary folder.
struct WatcherEnvironment {
    std::function<std::vector<std::filesystem::path>()> projects_roots;
    FileWatcherFactory create_watcher;
    /// Imports one log file; the number of rows it changed. The caller holds the `DbState` lock.
    std::function<std::int64_t(sqlite::Connection& db, StoredLogFiles& stored, const std::filesystem::path& file)>
        ingest_log_file;
    TooltipRefresh refresh_tooltip;
    /// Writes one line (its line feed included) to standard error.
    std::function<void(std::string_view line)> write_error_line;
    /// How often the thread looks at the projects folder list for local folders it does not watch yet (the list
    /// changes by the monitor's refresh and by a rescan).
    std::chrono::milliseconds folder_check_period = std::chrono::seconds(5);
};

/// Imports the log files among `event`'s paths when it is a create or a modify, taking the lock once per path
/// (a poisoned lock skips the path); the sum of the rows stored. Sets `storage_changed`, when given, when the store
/// began or ceased to refuse entries (said once on standard error).
std::uint64_t import_event_logs(const SharedDbState& db, const platform::FileEvent& event,
                                const WatcherEnvironment& env, bool* storage_changed = nullptr);

/// The watcher thread's body on `env`: watches every local projects folder, imports each created or modified log
/// file, then, when rows were stored, tells every listener and refreshes the tooltip. Every `folder_check_period`
/// it watches the local folders of the list that it does not watch yet (new ones, one that could not be watched,
/// one that was removed), and imports their logs at once. Says once on standard error how many folders the watch
/// limit leaves unwatched. Returns when no watcher can be made, or when the channel closes.
void run_watcher_with(const shell::AppHandle& app, const SharedDbState& db, const WatcherEnvironment& env);

} // namespace velmora
