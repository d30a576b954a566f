#include "app/watcher.h"

#include "app/storage_failure.h"
#include "app/usage_updated.h"
#include "importer/log_import.h"
#include "platform/fs.h"
#include "sources/discovery.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <variant>

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

/// Network locations (every WSL folder among them) reach the store through the monitor only.
bool is_network_path(std::string_view path) {
    return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

void handle_event(const shell::AppHandle& app, const SharedDbState& db, const platform::FileEvent& event,
                  const WatcherEnvironment& env) {
    bool storage_changed = false;
    const std::uint64_t total = import_event_logs(db, event, env, &storage_changed);
    if (total > 0) {
        [[maybe_unused]] const auto sent = emit_usage_updated_count(app, total, UsageAddress::all_listeners);
    }
    if (total > 0 || storage_changed) {
        env.refresh_tooltip(app, db);
    }
}

/// An event's import; an exception loses the event rather than the thread.
void guarded_handle_event(const shell::AppHandle& app, const SharedDbState& db, const platform::FileEvent& event,
                          const WatcherEnvironment& env) {
    try {
        handle_event(app, db, event, env);
    } catch (const std::exception&) {
        // An exception under the lock has poisoned it; the event is dropped rather than the process ended.
    }
}

/// The local projects folders handed to the file watcher, and what the thread has said about them.
class WatchedFolders {
public:
    WatchedFolders(platform::FileWatcher& watcher, const WatcherEnvironment& env) : m_watcher(watcher), m_env(env) {}

    /// Hands the list's local folders that are not watched yet to the watcher; a folder's failure is told once for
    /// as long as it stays in the list. The folders watched now, when `import_new` asks for their logs.
    std::vector<std::filesystem::path> watch_new(bool import_new) {
        const std::vector<std::filesystem::path> roots = m_env.projects_roots();
        std::erase_if(m_folders,
                      [&](const Folder& folder) { return std::ranges::find(roots, folder.path) == roots.end(); });
        std::vector<std::filesystem::path> watched_now;
        for (const auto& root : roots) {
            const std::string text = platform::path_text(root);
            if (is_network_path(text)) {
                continue;
            }
            auto known = std::ranges::find(m_folders, root, &Folder::path);
            if (known == m_folders.end()) {
                known = m_folders.insert(m_folders.end(), Folder{root, watched_form(root)});
            }
            if (known->watched) {
                continue;
            }
            if (auto added = m_watcher.watch_recursive(root)) {
                known->watched = true;
                if (import_new) {
                    watched_now.push_back(root);
                }
            } else if (!known->told) {
                known->told = true;
                m_env.write_error_line("watch failed for " + text + ": " + added.error() + "\n");
            }
        }
        return watched_now;
    }

    /// A watched folder that was removed is watched again once it is back, silently until then.
    void note_removal(const std::filesystem::path& path) {
        for (Folder& folder : m_folders) {
            if (folder.watched && folder.watched_as == path) {
                folder.watched = false;
                folder.told = true;
            }
        }
    }

private:
    struct Folder {
        std::filesystem::path path;
        std::filesystem::path watched_as; ///< the absolute form in which the watcher reports it
        bool watched = false;
        bool told = false;
    };

    static std::filesystem::path watched_form(const std::filesystem::path& root) {
        std::error_code error;
        auto absolute = std::filesystem::absolute(root, error);
        return error ? root : absolute;
    }

    platform::FileWatcher& m_watcher;
    const WatcherEnvironment& m_env;
    std::vector<Folder> m_folders;
};

/// The log files below `folders`, as one creation event, so that what was written before the watch began is imported.
platform::FileEvent logs_below(const std::vector<std::filesystem::path>& folders) {
    platform::FileEvent event{platform::FileEventKind::create, {}};
    for (const auto& folder : folders) {
        sources::collect_jsonl_files(folder, event.paths);
    }
    return event;
}

/// Tells standard error once how many folders the watch limit leaves unwatched, again only after every folder was
/// watched in between.
class CoverageLine {
public:
    explicit CoverageLine(const WatcherEnvironment& env) : m_env(env) {}

    void take(const platform::WatchCoverage& coverage) {
        if (coverage.unwatched_folders == 0) {
            m_told = false;
            return;
        }
        if (m_told) {
            return;
        }
        m_told = true;
        const std::size_t count = coverage.unwatched_folders;
        m_env.write_error_line("could not watch " + std::to_string(count) + (count == 1 ? " folder: " : " folders: ") +
                               coverage.reason + "\n");
    }

private:
    const WatcherEnvironment& m_env;
    bool m_told = false;
};

} // namespace

std::uint64_t import_event_logs(const SharedDbState& db, const platform::FileEvent& event,
                                const WatcherEnvironment& env, bool* storage_changed) {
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
        (void)reopen_replaced_store(*guard, env.write_error_line);
        const std::int64_t stored = env.ingest_log_file(guard->connection(), guard->stored_log_files(), path);
        total += stored > 0 ? static_cast<std::uint64_t>(stored) : 0;
        if (follow_storage_failure(*guard, env.write_error_line) && storage_changed != nullptr) {
            *storage_changed = true;
        }
    }
    return total;
}

void run_watcher_with(const shell::AppHandle& app, const SharedDbState& db, const WatcherEnvironment& env) {
    auto [sender, receiver] = platform::make_report_channel();
    auto watcher = env.create_watcher(std::move(sender));
    if (!watcher) {
        env.write_error_line("watcher init failed: " + watcher.error() + "\n");
        return;
    }
    WatchedFolders folders(**watcher, env);
    CoverageLine coverage(env);
    // The monitor's first cycle imports the logs of the folders found at the start.
    (void)folders.watch_new(false);
    Clock::time_point next_check = Clock::now() + env.folder_check_period;
    for (;;) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_check - Clock::now());
        const auto report = receiver.receive_for(std::max(wait, std::chrono::milliseconds(0)));
        if (report) {
            if (const auto* event = std::get_if<platform::FileEvent>(&*report)) {
                if (event->kind == platform::FileEventKind::remove && event->paths.size() == 1) {
                    folders.note_removal(event->paths.front());
                }
                guarded_handle_event(app, db, *event, env);
            } else if (const auto* told = std::get_if<platform::WatchCoverage>(&*report)) {
                coverage.take(*told);
            }
            // Other error reports are dropped: changes the watcher missed reach the store at the monitor's next cycle.
        } else if (receiver.ended()) {
            return;
        }
        if (Clock::now() >= next_check) {
            const auto watched_now = folders.watch_new(true);
            if (!watched_now.empty()) {
                guarded_handle_event(app, db, logs_below(watched_now), env);
            }
            next_check = Clock::now() + env.folder_check_period;
        }
    }
}

} // namespace velmora
