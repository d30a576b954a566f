#include "platform/file_watcher.h"

#include "platform/fs.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace velmora::platform {
namespace {

// A folder's own deletion or move is seen through its parent's entry; IN_ONLYDIR keeps a folder replaced by a
// file between the test and the watch from being watched as a folder.
constexpr std::uint32_t folder_mask =
    IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
constexpr std::uint32_t file_mask = IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF;

constexpr std::string_view overflow_text =
    "too many changes at once: the inotify event queue overflowed and some changes were missed";

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

std::string watch_limit_text(const std::filesystem::path& folder) {
    return "the inotify watch limit (fs.inotify.max_user_watches) is reached: " + path_text(folder) +
           " and the folders after it are not watched";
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

class InotifyWatcher final : public FileWatcher {
public:
    InotifyWatcher(int inotify_fd, int wake_fd, ReportSender reports)
        : m_inotify(inotify_fd), m_wake(wake_fd), m_reports(std::move(reports)),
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
        std::vector<WatchReport> reports;
        add_below(path, false, reports);
        send_all(std::move(reports));
        return {};
    }

private:
    enum class Kind { root, folder, file };

    struct Watch {
        std::filesystem::path path;
        Kind kind;
    };

    /// Watches one folder or file; the error number on failure.
    std::expected<void, int> add_watch(const std::filesystem::path& path, std::uint32_t mask, Kind kind) {
        // Under the lock, so that no event of the new watch is read before the watch is known.
        std::lock_guard lock(m_mutex);
        const int wd = inotify_add_watch(m_inotify.get(), path.c_str(), mask);
        if (wd < 0) {
            return std::unexpected(errno);
        }
        auto [slot, added] = m_watches.try_emplace(wd, Watch{path, kind});
        if (!added && slot->second.kind != Kind::root) {
            slot->second = Watch{path, kind};
        }
        return {};
    }

    /// Watches every folder below `folder` (links not followed); when `report_entries`, every entry found is
    /// reported as created, each after its folder's watch began, so nothing written meanwhile is missed.
    /// Returns false when the watch limit stopped the walk.
    bool add_below(const std::filesystem::path& folder, bool report_entries, std::vector<WatchReport>& reports) {
        auto listing = list_folder(folder);
        if (!listing) {
            return true;
        }
        for (const auto& entry : *listing) {
            if (!entry) {
                continue;
            }
            if (report_entries) {
                reports.emplace_back(FileEvent{FileEventKind::create, {entry->path}});
            }
            if (entry->is_symlink || !is_folder(entry->path)) {
                continue;
            }
            if (!add_folder(entry->path, report_entries, reports)) {
                return false;
            }
        }
        return true;
    }

    /// Watches `folder` and everything below it. False when the watch limit stopped the walk.
    bool add_folder(const std::filesystem::path& folder, bool report_entries, std::vector<WatchReport>& reports) {
        if (auto added = add_watch(folder, folder_mask, Kind::folder); !added) {
            switch (added.error()) {
            case ENOENT:
            case ENOTDIR:
                // Gone, or replaced by a file, since it was listed: its removal is reported by its parent.
                return true;
            case ENOSPC: reports.emplace_back(WatchError{watch_limit_text(folder)}); return false;
            default:
                reports.emplace_back(
                    WatchError{"cannot watch " + path_text(folder) + ": " + errno_text(added.error())});
                return true;
            }
        }
        return add_below(folder, report_entries, reports);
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

    void handle(const inotify_event& event, std::string_view name, std::vector<WatchReport>& reports) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            reports.emplace_back(WatchError{std::string(overflow_text)});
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
                reports.emplace_back(FileEvent{FileEventKind::modify, {watch->path}});
            } else if ((event.mask & IN_DELETE_SELF) != 0) {
                reports.emplace_back(FileEvent{FileEventKind::remove, {watch->path}});
            }
            return;
        }
        if (name.empty()) {
            if ((event.mask & IN_DELETE_SELF) != 0 && watch->kind == Kind::root) {
                reports.emplace_back(FileEvent{FileEventKind::remove, {watch->path}});
            }
            return;
        }
        const std::filesystem::path path = watch->path / name;
        const bool folder = (event.mask & IN_ISDIR) != 0;
        if ((event.mask & IN_CREATE) != 0) {
            reports.emplace_back(FileEvent{FileEventKind::create, {path}});
            if (folder) {
                add_folder(path, true, reports);
            }
        } else if ((event.mask & IN_MODIFY) != 0) {
            reports.emplace_back(FileEvent{FileEventKind::modify, {path}});
        } else if ((event.mask & IN_DELETE) != 0) {
            reports.emplace_back(FileEvent{FileEventKind::remove, {path}});
        } else if ((event.mask & IN_MOVED_FROM) != 0) {
            reports.emplace_back(FileEvent{FileEventKind::modify, {path}});
            if (folder) {
                drop_below(path);
            }
        } else if ((event.mask & IN_MOVED_TO) != 0) {
            reports.emplace_back(FileEvent{FileEventKind::modify, {path}});
            if (folder) {
                // A folder moved in, or renamed inside the tree: watched like a new one, its entries reported.
                add_folder(path, true, reports);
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
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("cannot wait for file changes: " + errno_text(errno));
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                return;
            }
            const ssize_t length = ::read(m_inotify.get(), buffer, sizeof buffer);
            if (length < 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                fail("cannot read file changes: " + errno_text(errno));
                return;
            }
            std::vector<WatchReport> reports;
            for (ssize_t offset = 0; offset < length;) {
                inotify_event event{};
                std::memcpy(&event, buffer + offset, sizeof event);
                // The name follows the fixed part, padded with NUL bytes to `len`.
                const char* name = buffer + offset + sizeof(inotify_event);
                handle(event, std::string_view(name, ::strnlen(name, event.len)), reports);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            }
            send_all(std::move(reports));
        }
    }

    /// Says why no more changes will come, and ends the channel.
    void fail(std::string message) {
        m_reports.send(WatchError{std::move(message)});
        m_reports.close();
    }

    FileDescriptor m_inotify;
    FileDescriptor m_wake;
    ReportSender m_reports;
    std::mutex m_mutex;
    std::unordered_map<int, Watch> m_watches;
    std::jthread m_thread; // last: stopped and joined before anything above goes
};

} // namespace

std::expected<std::unique_ptr<FileWatcher>, std::string> create_file_watcher(ReportSender reports) {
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
    return std::make_unique<InotifyWatcher>(inotify_fd, wake_fd, std::move(reports));
}

} // namespace velmora::platform
