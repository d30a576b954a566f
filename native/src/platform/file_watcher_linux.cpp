#include "platform/file_watcher.h"

#include "platform/fs.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velmora::platform {
namespace {

// A folder's own deletion or move is seen through its parent's entry; IN_ONLYDIR keeps a folder replaced by a
// file between the test and the watch from being watched as a folder.
constexpr std::uint32_t folder_mask =
    IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
constexpr std::uint32_t file_mask = IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF;

constexpr std::string_view overflow_text =
    "too many changes at once: the inotify event queue overflowed and some changes were missed";
constexpr std::string_view watch_limit_reason = "the inotify watch limit (fs.inotify.max_user_watches) is reached";

/// After a watch refused for the limit, how long before the walk that counts what is left unwatched: the other
/// trees of a start are watched meanwhile, so the count covers them.
constexpr std::chrono::milliseconds settle_time{1000};

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

std::string watch_limit_text(const std::filesystem::path& folder) {
    return std::string(watch_limit_reason) + ": " + path_text(folder) + " is not watched";
}

/// Closes the descriptor on destruction.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

bool within(const std::string& path, const std::string& folder) {
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

/// What one walk of folders found: the reports to send, and how many folders the watch limit left unwatched.
struct Walk {
    /// Whether the entries of a folder whose watch is new are reported as created (they may have been written
    /// before the watch began).
    bool report_new_entries = true;
    std::vector<WatchReport> reports;
    std::size_t limited = 0;
};

class InotifyWatcher final : public FileWatcher {
public:
    InotifyWatcher(int inotify_fd, int wake_fd, ReportSender reports, FileWatcherOptions options)
        : m_inotify(inotify_fd), m_wake(wake_fd), m_reports(std::move(reports)), m_options(std::move(options)),
          m_thread([this](std::stop_token stop) { read_events(stop); }) {}

    std::expected<void, std::string> watch_recursive(const std::filesystem::path& given) override {
        std::error_code error;
        std::filesystem::path path = given.empty() ? given : std::filesystem::absolute(given, error);
        if (error) {
            return std::unexpected(error.message());
        }
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            return std::unexpected(errno_text(errno));
        }
        if (S_ISREG(info.st_mode)) {
            if (auto added = add_watch(path, file_mask, Kind::file); !added) {
                return std::unexpected(added.error() == ENOSPC ? watch_limit_text(path) : errno_text(added.error()));
            }
            return {};
        }
        if (!S_ISDIR(info.st_mode)) {
            return std::unexpected("neither a folder nor a file: " + path_text(path));
        }
        if (auto added = add_watch(path, folder_mask, Kind::root); !added) {
            return std::unexpected(added.error() == ENOSPC ? watch_limit_text(path) : errno_text(added.error()));
        }
        remember_root(path);
        Walk walk;
        walk.report_new_entries = false;
        add_below(path, false, walk);
        finish_partial_walk(std::move(walk));
        return {};
    }

private:
    enum class Kind { root, folder, file };

    struct Watch {
        std::filesystem::path path;
        Kind kind;
    };

    using Clock = std::chrono::steady_clock;

    /// Watches one folder or file; whether the watch is new (false when that file was watched already), or the
    /// error number.
    std::expected<bool, int> add_watch(const std::filesystem::path& path, std::uint32_t mask, Kind kind) {
        // Under the lock, so that no event of the new watch is read before the watch is known.
        std::lock_guard lock(m_mutex);
        const int wd = inotify_add_watch(m_inotify.get(), path.c_str(), mask);
        if (wd < 0) {
            return std::unexpected(errno);
        }
        auto [slot, added] = m_watches.try_emplace(wd, Watch{path, kind});
        if (added && m_options.at_watch_limit && m_options.at_watch_limit(path)) {
            // As the system refuses a watch beyond its limit: a watch already set is not refused again.
            m_watches.erase(slot);
            inotify_rm_watch(m_inotify.get(), wd);
            return std::unexpected(ENOSPC);
        }
        if (!added && slot->second.kind != Kind::root) {
            slot->second = Watch{path, kind};
        }
        return added;
    }

    void remember_root(const std::filesystem::path& root) {
        std::lock_guard lock(m_mutex);
        if (std::ranges::find(m_roots, root) == m_roots.end()) {
            m_roots.push_back(root);
        }
    }

    /// Watches every folder below `folder` (links not followed); when `report_entries`, every entry of `folder` is
    /// reported as created, after its watch began, so nothing written meanwhile is missed.
    void add_below(const std::filesystem::path& folder, bool report_entries, Walk& walk) {
        auto listing = list_folder(folder);
        if (!listing) {
            return;
        }
        for (const auto& entry : *listing) {
            if (!entry) {
                continue;
            }
            if (report_entries) {
                walk.reports.emplace_back(FileEvent{FileEventKind::create, {entry->path}});
            }
            if (entry->is_symlink || !is_folder(entry->path)) {
                continue;
            }
            add_folder(entry->path, walk);
        }
    }

    /// Watches `folder` and everything below it. A folder that the watch limit refuses is counted and still walked,
    /// so that the count covers the folders below it.
    void add_folder(const std::filesystem::path& folder, Walk& walk) {
        bool report_entries = false;
        if (auto added = add_watch(folder, folder_mask, Kind::folder); !added) {
            switch (added.error()) {
            case ENOENT:
            case ENOTDIR:
                // Gone, or replaced by a file, since it was listed: its removal is reported by its parent.
                return;
            case ENOSPC: ++walk.limited; break;
            default:
                walk.reports.emplace_back(
                    WatchError{"cannot watch " + path_text(folder) + ": " + errno_text(added.error())});
                return;
            }
        } else {
            report_entries = walk.report_new_entries && *added;
        }
        add_below(folder, report_entries, walk);
    }

    /// Walks every watched tree again, setting the watches that are missing (a root that went away is left for its
    /// owner to watch again). Reader thread.
    void rewalk() {
        std::vector<std::filesystem::path> roots;
        {
            std::lock_guard lock(m_mutex);
            roots = m_roots;
        }
        Walk walk;
        for (const auto& root : roots) {
            if (is_folder(root)) {
                add_below(root, false, walk);
            }
        }
        send_all(std::move(walk.reports));
        bool changed = false;
        {
            std::lock_guard lock(m_mutex);
            changed = walk.limited != m_unwatched;
            m_unwatched = walk.limited;
            if (walk.limited > 0) {
                schedule_locked(m_options.rewatch_period);
            }
        }
        if (changed) {
            m_reports.send(WatchCoverage{walk.limited, std::string(watch_limit_reason)});
        }
    }

    /// Sends the reports of a walk over part of the trees; a watch it could not set brings a walk over all of them
    /// soon, which counts what is left unwatched.
    void finish_partial_walk(Walk walk) {
        send_all(std::move(walk.reports));
        if (walk.limited > 0) {
            schedule_rewalk(std::min<std::chrono::milliseconds>(settle_time, m_options.rewatch_period));
        }
    }

    /// Asks the reader thread for a walk over every tree within `delay`.
    void schedule_rewalk(std::chrono::milliseconds delay) {
        {
            std::lock_guard lock(m_mutex);
            schedule_locked(delay);
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake.get(), &one, sizeof one);
    }

    void schedule_locked(std::chrono::milliseconds delay) {
        const auto at = Clock::now() + delay;
        if (!m_rewalk_at || at < *m_rewalk_at) {
            m_rewalk_at = at;
        }
    }

    /// The poll time-out until the walk asked for, -1 when none is.
    int poll_timeout() {
        std::lock_guard lock(m_mutex);
        if (!m_rewalk_at) {
            return -1;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*m_rewalk_at - Clock::now());
        return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
    }

    /// True when the walk asked for is due, which it then no longer is.
    bool take_due_rewalk() {
        std::lock_guard lock(m_mutex);
        if (!m_rewalk_at || Clock::now() < *m_rewalk_at) {
            return false;
        }
        m_rewalk_at.reset();
        return true;
    }

    /// Forgets the watches of `folder` and of everything below it, after it was moved away.
    void drop_below(const std::filesystem::path& folder) {
        const std::string prefix = folder.native();
        std::lock_guard lock(m_mutex);
        std::erase_if(m_watches, [&](const auto& slot) {
            if (slot.second.kind == Kind::root || !within(slot.second.path.native(), prefix)) {
                return false;
            }
            inotify_rm_watch(m_inotify.get(), slot.first);
            return true;
        });
    }

    std::optional<Watch> watch_of(int wd) {
        std::lock_guard lock(m_mutex);
        const auto found = m_watches.find(wd);
        if (found == m_watches.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    void forget(int wd) {
        std::lock_guard lock(m_mutex);
        m_watches.erase(wd);
    }

    void send_all(std::vector<WatchReport> reports) {
        for (auto& report : reports) {
            m_reports.send(std::move(report));
        }
    }

    void handle(const inotify_event& event, std::string_view name, Walk& walk) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            // The creations of folders may be among the changes lost: the trees are walked again at once.
            walk.reports.emplace_back(WatchError{std::string(overflow_text)});
            std::lock_guard lock(m_mutex);
            schedule_locked(std::chrono::milliseconds(0));
            return;
        }
        if ((event.mask & IN_IGNORED) != 0) {
            forget(event.wd);
            return;
        }
        const auto watch = watch_of(event.wd);
        if (!watch) {
            return;
        }
        if (watch->kind == Kind::file) {
            if ((event.mask & IN_MODIFY) != 0 || (event.mask & IN_MOVE_SELF) != 0) {
                walk.reports.emplace_back(FileEvent{FileEventKind::modify, {watch->path}});
            } else if ((event.mask & IN_DELETE_SELF) != 0) {
                walk.reports.emplace_back(FileEvent{FileEventKind::remove, {watch->path}});
            }
            return;
        }
        if (name.empty()) {
            if ((event.mask & IN_DELETE_SELF) != 0 && watch->kind == Kind::root) {
                walk.reports.emplace_back(FileEvent{FileEventKind::remove, {watch->path}});
            }
            return;
        }
        const std::filesystem::path path = watch->path / name;
        const bool folder = (event.mask & IN_ISDIR) != 0;
        if ((event.mask & IN_CREATE) != 0) {
            walk.reports.emplace_back(FileEvent{FileEventKind::create, {path}});
            if (folder) {
                add_folder(path, walk);
            }
        } else if ((event.mask & IN_MODIFY) != 0) {
            walk.reports.emplace_back(FileEvent{FileEventKind::modify, {path}});
        } else if ((event.mask & IN_DELETE) != 0) {
            walk.reports.emplace_back(FileEvent{FileEventKind::remove, {path}});
        } else if ((event.mask & IN_MOVED_FROM) != 0) {
            walk.reports.emplace_back(FileEvent{FileEventKind::modify, {path}});
            if (folder) {
                drop_below(path);
            }
        } else if ((event.mask & IN_MOVED_TO) != 0) {
            walk.reports.emplace_back(FileEvent{FileEventKind::modify, {path}});
            if (folder) {
                // A folder moved in, or renamed inside the tree: watched like a new one, its entries reported.
                add_folder(path, walk);
            }
        }
    }

    void read_events(const std::stop_token& stop) {
        const std::stop_callback wake(stop, [this] {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(m_wake.get(), &one, sizeof one);
        });
        alignas(inotify_event) char buffer[64 * 1024];
        while (!stop.stop_requested()) {
            // While the receiver is behind, the system's queue holds the changes; when it overflows, that is said.
            if (!m_reports.wait_for_room(stop)) {
                return;
            }
            pollfd fds[2] = {{m_inotify.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
            if (::poll(fds, 2, poll_timeout()) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("cannot wait for file changes: " + errno_text(errno));
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                // A stop, or a walk asked for from another thread.
                std::uint64_t count = 0;
                [[maybe_unused]] const auto taken = ::read(m_wake.get(), &count, sizeof count);
                if (stop.stop_requested()) {
                    return;
                }
            }
            if ((fds[0].revents & POLLIN) != 0 && !read_changes(buffer, sizeof buffer)) {
                return;
            }
            if (take_due_rewalk()) {
                rewalk();
            }
        }
    }

    /// Reads and reports one batch of the system's queue; false, with the channel ended, when it cannot be read.
    bool read_changes(char* buffer, std::size_t size) {
        const ssize_t length = ::read(m_inotify.get(), buffer, size);
        if (length < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                return true;
            }
            fail("cannot read file changes: " + errno_text(errno));
            return false;
        }
        Walk walk;
        for (ssize_t offset = 0; offset < length;) {
            inotify_event event{};
            std::memcpy(&event, buffer + offset, sizeof event);
            // The name follows the fixed part, padded with NUL bytes to `len`.
            const char* name = buffer + offset + sizeof(inotify_event);
            handle(event, std::string_view(name, ::strnlen(name, event.len)), walk);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
        finish_partial_walk(std::move(walk));
        return true;
    }

    /// Says why no more changes will come, and ends the channel.
    void fail(std::string message) {
        m_reports.send(WatchError{std::move(message)});
        m_reports.close();
    }

    FileDescriptor m_inotify;
    FileDescriptor m_wake;
    ReportSender m_reports;
    const FileWatcherOptions m_options;
    std::mutex m_mutex; // guards the members below
    std::unordered_map<int, Watch> m_watches;
    std::vector<std::filesystem::path> m_roots;   // the folders given to `watch_recursive`, in order
    std::optional<Clock::time_point> m_rewalk_at; // when the trees are to be walked again
    std::size_t m_unwatched = 0;                  // what the last walk over every tree left unwatched
    std::jthread m_thread;                        // last: stopped and joined before anything above goes
};

} // namespace

std::expected<std::unique_ptr<FileWatcher>, std::string> create_file_watcher(ReportSender reports,
                                                                             FileWatcherOptions options) {
    const int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0) {
        return std::unexpected("cannot create an inotify instance: " + errno_text(errno));
    }
    const int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) {
        const int error = errno;
        ::close(inotify_fd);
        return std::unexpected("cannot create an event descriptor: " + errno_text(error));
    }
    return std::make_unique<InotifyWatcher>(inotify_fd, wake_fd, std::move(reports), std::move(options));
}

} // namespace velmora::platform
