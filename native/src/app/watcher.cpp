#include "app/watcher.h"

#include "app/usage_updated.h"
#include "importer/log_import.h"
#include "platform/fs.h"
#include "sources/discovery.h"

#include <cstdio>
#include <exception>
#include <variant>

namespace velmora {
namespace {

/// Network locations (every WSL folder among them) reach the store through the monitor only.
bool is_network_path(std::string_view path) {
    return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

void handle_event(const shell::AppHandle& app, const SharedDbState& db, const platform::FileEvent& event,
                  const WatcherEnvironment& env) {
    const std::uint64_t total = import_event_logs(db, event, env);
    if (total == 0) {
        return;
    }
    [[maybe_unused]] const auto sent = emit_usage_updated_count(app, total, UsageAddress::all_listeners);
    env.refresh_tooltip(app, db);
}

} // namespace

std::uint64_t import_event_logs(const SharedDbState& db, const platform::FileEvent& event,
                                const WatcherEnvironment& env) {
    if (event.kind != platform::FileEventKind::create && event.kind != platform::FileEventKind::modify) {
        return 0;
    }
    std::uint64_t total = 0;
    for (const auto& path : event.paths) {
        if (!sources::has_log_extension(path)) {
            continue;
        }
        auto guard = db->lock();
        if (!guard) {
            continue;
        }
        const std::int64_t stored = env.ingest_log_file(guard->connection(), guard->stored_log_files(), path);
        total += stored > 0 ? static_cast<std::uint64_t>(stored) : 0;
    }
    return total;
}

void run_watcher_with(const shell::AppHandle& app, const SharedDbState& db, const WatcherEnvironment& env) {
    const std::vector<std::filesystem::path> roots = env.projects_roots();
    if (roots.empty()) {
        return;
    }
    auto [sender, receiver] = platform::make_report_channel();
    auto watcher = env.create_watcher(std::move(sender));
    if (!watcher) {
        env.write_error_line("watcher init failed: " + watcher.error() + "\n");
        return;
    }
    std::size_t watched = 0;
    for (const auto& root : roots) {
        const std::string text = platform::path_text(root);
        if (is_network_path(text)) {
            continue;
        }
        if (auto added = (*watcher)->watch_recursive(root)) {
            ++watched;
        } else {
            env.write_error_line("watch failed for " + text + ": " + added.error() + "\n");
        }
    }
    if (watched == 0) {
        return;
    }
    while (auto report = receiver.receive()) {
        const auto* event = std::get_if<platform::FileEvent>(&*report);
        if (event == nullptr) {
            // Changes the watcher missed reach the store at the monitor's next cycle.
            continue;
        }
        try {
            handle_event(app, db, *event, env);
        } catch (const std::exception&) {
            // An exception under the lock has poisoned it; the event is dropped rather than the process ended.
        }
    }
}

} // namespace velmora
