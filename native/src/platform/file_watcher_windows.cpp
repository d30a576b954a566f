#include "platform/file_watcher.h"

#include "platform/fs.h"
#include "platform/long_path.h"
#include "platform/win32_text.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::platform {
namespace {

constexpr std::string_view overflow_text =
    "too many changes at once: the folder change buffer overflowed and some changes were missed";

constexpr DWORD folder_filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
constexpr DWORD file_filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

// 64 KiB: the most a change buffer may hold on a network path. The system keeps changes of this size between two
// reads of one folder; more than that is an overflow.
constexpr std::size_t buffer_bytes = 64 * 1024;

// How long after a folder came into the tree it is listed again.
constexpr std::chrono::milliseconds second_look_delay{200};

// WaitForMultipleObjects takes at most 64 handles; two of them are the stop and wake events.
constexpr std::size_t max_watches = MAXIMUM_WAIT_OBJECTS - 2;

/// A kernel handle, closed on destruction.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() {
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            if (m_handle != nullptr) {
                CloseHandle(m_handle);
            }
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }

    [[nodiscard]] HANDLE get() const { return m_handle; }
    [[nodiscard]] bool is_open() const { return m_handle != nullptr; }

private:
    HANDLE m_handle;
};

std::filesystem::path below(const std::filesystem::path& folder, std::wstring_view relative) {
    std::wstring path = folder.native();
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') {
        path.push_back(L'\\');
    }
    path.append(relative);
    return std::filesystem::path(std::move(path));
}

bool names_equal(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

bool is_plain_folder(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(long_path_form(path.native()).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

/// One folder whose changes are read: the watched folder with everything below it, or, for a watched file, its
/// parent folder alone with only that file's changes kept.
struct Watch {
    std::filesystem::path folder;
    std::optional<std::wstring> only_name; ///< the watched file's name, for a file watch
    Handle directory;
    Handle event;
    OVERLAPPED overlapped{};
    std::vector<DWORD> buffer = std::vector<DWORD>(buffer_bytes / sizeof(DWORD)); // DWORD-aligned records
    bool pending = false;

    /// Asks for the next batch of changes; the system's text when it cannot.
    std::optional<std::string> read_next() {
        ResetEvent(event.get());
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.get();
        const bool subtree = !only_name.has_value();
        if (!ReadDirectoryChangesW(directory.get(), buffer.data(), static_cast<DWORD>(buffer_bytes), subtree,
                                   subtree ? folder_filter : file_filter, nullptr, &overlapped, nullptr)) {
            pending = false;
            return last_error_text();
        }
        pending = true;
        return std::nullopt;
    }

    /// Stops a pending read and waits until the system no longer writes into the buffer.
    void cancel() {
        if (pending) {
            CancelIoEx(directory.get(), &overlapped);
            DWORD ignored = 0;
            GetOverlappedResult(directory.get(), &overlapped, &ignored, TRUE);
            pending = false;
        }
    }

    Watch() = default;
    ~Watch() { cancel(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
};

class DirectoryChangesWatcher final : public FileWatcher {
public:
    DirectoryChangesWatcher(HANDLE stop, HANDLE wake, ReportSender reports, FileWatcherOptions options)
        : m_stop(stop), m_wake(wake), m_reports(std::move(reports)), m_options(std::move(options)),
          m_thread([this] { read_changes(); }) {}

    ~DirectoryChangesWatcher() override {
        m_stop_source.request_stop();
        SetEvent(m_stop.get());
        m_thread.join();
    }

    DirectoryChangesWatcher(const DirectoryChangesWatcher&) = delete;
    DirectoryChangesWatcher& operator=(const DirectoryChangesWatcher&) = delete;

    std::expected<void, std::string> watch_recursive(const std::filesystem::path& given) override {
        std::error_code error;
        const std::filesystem::path path = given.empty() ? given : std::filesystem::absolute(given, error);
        if (error) {
            return std::unexpected(error.message());
        }
        auto watch = std::make_unique<Watch>();
        if (is_folder(path)) {
            watch->folder = path;
        } else if (is_file(path)) {
            watch->folder = path.parent_path();
            watch->only_name = path.filename().native();
        } else if (GetFileAttributesW(long_path_form(path.native()).c_str()) == INVALID_FILE_ATTRIBUTES) {
            return std::unexpected(last_error_text()); // as the system says why: absent, unreachable, refused
        } else {
            return std::unexpected("neither a folder nor a file: " + path_text(path));
        }
        // Links naming the watched path are followed (the handle opens the folder they name).
        watch->directory =
            Handle(CreateFileW(long_path_form(watch->folder.native()).c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
        if (!watch->directory.is_open()) {
            return std::unexpected("cannot open " + path_text(watch->folder) + ": " + last_error_text());
        }
        watch->event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!watch->event.is_open()) {
            return std::unexpected("cannot create an event: " + last_error_text());
        }
        // The first read is asked for here, so that no change made after this call returns is missed. Should this
        // thread end first, the system cancels that read and the watcher's thread asks again.
        if (auto failure = watch->read_next()) {
            return std::unexpected("cannot watch " + path_text(path) + ": " + *failure);
        }
        if (!watch->only_name) {
            // Wine watches a sub-folder only once it has been listed; Windows loses nothing but the walk.
            walk(watch->folder);
        }
        std::lock_guard lock(m_mutex);
        // Each watched path is one handle the thread waits on: the limit is the system's count of those. A folder
        // is watched with everything below it, so nothing below is ever left out by a limit.
        if (m_watches.size() >= max_watches || (m_options.at_watch_limit && m_options.at_watch_limit(path))) {
            return std::unexpected("cannot watch " + path_text(path) + ": " + std::to_string(max_watches) +
                                   " paths are watched already");
        }
        m_watches.push_back(std::move(watch));
        SetEvent(m_wake.get());
        return {};
    }

private:
    void read_changes() {
        for (;;) {
            std::vector<HANDLE> handles = {m_stop.get(), m_wake.get()};
            std::vector<Watch*> watches;
            {
                std::lock_guard lock(m_mutex);
                for (const auto& watch : m_watches) {
                    handles.push_back(watch->event.get());
                    watches.push_back(watch.get());
                }
            }
            DWORD timeout = INFINITE;
            if (!m_second_look.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    m_second_look_at - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    take_second_look();
                    continue;
                }
                timeout = static_cast<DWORD>(left.count());
            }
            const DWORD signalled =
                WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout);
            if (signalled == WAIT_TIMEOUT) {
                continue; // the second look is due
            }
            if (signalled == WAIT_OBJECT_0 || signalled == WAIT_FAILED) {
                if (signalled == WAIT_FAILED) {
                    fail("cannot wait for file changes: " + last_error_text());
                }
                break;
            }
            if (signalled == WAIT_OBJECT_0 + 1) {
                continue; // a new watch: wait on it too
            }
            Watch& watch = *watches[signalled - WAIT_OBJECT_0 - 2];
            std::vector<WatchReport> reports;
            const bool keep = take_changes(watch, reports);
            for (auto& report : reports) {
                m_reports.send(std::move(report));
            }
            // While the receiver is behind, the system holds the changes; when its buffer overflows, that is said.
            if (!m_reports.wait_for_room(m_stop_source.get_token())) {
                break; // stopped, or the channel closed
            }
            if (keep) {
                if (auto failure = watch.read_next()) {
                    m_reports.send(
                        WatchError{"cannot read the changes of " + path_text(watch.folder) + ": " + *failure});
                    drop(watch);
                }
            } else {
                drop(watch);
            }
        }
        std::lock_guard lock(m_mutex);
        m_watches.clear(); // each one cancels its read and waits for it
    }

    /// Turns the completed read of `watch` into reports. False when the watch has ended.
    bool take_changes(Watch& watch, std::vector<WatchReport>& reports) {
        DWORD bytes = 0;
        const bool ok = GetOverlappedResult(watch.directory.get(), &watch.overlapped, &bytes, FALSE) != 0;
        watch.pending = false;
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        if (error == ERROR_OPERATION_ABORTED) {
            return true; // the thread that asked for the read has ended: ask again
        }
        if (error == ERROR_NOTIFY_ENUM_DIR || (ok && bytes == 0)) {
            reports.emplace_back(WatchError{std::string(overflow_text)});
            if (!watch.only_name) {
                walk(watch.folder); // Wine watches the folders made meanwhile once they are listed
            }
            return true;
        }
        if (!ok) {
            if (!watch.only_name && !is_folder(watch.folder)) {
                reports.emplace_back(FileEvent{FileEventKind::remove, {watch.folder}});
            } else {
                reports.emplace_back(
                    WatchError{"cannot read the changes of " + path_text(watch.folder) + ": " + error_text(error)});
            }
            return false;
        }
        const auto* base = reinterpret_cast<const unsigned char*>(watch.buffer.data());
        for (DWORD offset = 0; offset < bytes;) {
            FILE_NOTIFY_INFORMATION record{};
            std::memcpy(&record, base + offset, offsetof(FILE_NOTIFY_INFORMATION, FileName));
            std::wstring name(record.FileNameLength / sizeof(wchar_t), L'\0');
            std::memcpy(name.data(), base + offset + offsetof(FILE_NOTIFY_INFORMATION, FileName),
                        name.size() * sizeof(wchar_t));
            handle(watch, record.Action, name, reports);
            if (record.NextEntryOffset == 0) {
                break;
            }
            offset += record.NextEntryOffset;
        }
        return true;
    }

    void handle(const Watch& watch, DWORD action, const std::wstring& name, std::vector<WatchReport>& reports) {
        if (watch.only_name) {
            if (!names_equal(name, *watch.only_name)) {
                return;
            }
            const std::filesystem::path file = below(watch.folder, name);
            reports.emplace_back(
                FileEvent{action == FILE_ACTION_REMOVED ? FileEventKind::remove : FileEventKind::modify, {file}});
            return;
        }
        const std::filesystem::path path = below(watch.folder, name);
        switch (action) {
        case FILE_ACTION_ADDED:
            reports.emplace_back(FileEvent{FileEventKind::create, {path}});
            // A folder moved in from outside the tree comes as added, with entries that no change reports.
            if (is_plain_folder(path)) {
                report_entries(path, reports);
            }
            break;
        case FILE_ACTION_REMOVED: reports.emplace_back(FileEvent{FileEventKind::remove, {path}}); break;
        case FILE_ACTION_MODIFIED:
            // A folder's own times change with its entries; those entries report for themselves.
            if (!is_plain_folder(path)) {
                reports.emplace_back(FileEvent{FileEventKind::modify, {path}});
            }
            break;
        case FILE_ACTION_RENAMED_OLD_NAME: reports.emplace_back(FileEvent{FileEventKind::modify, {path}}); break;
        case FILE_ACTION_RENAMED_NEW_NAME:
            reports.emplace_back(FileEvent{FileEventKind::modify, {path}});
            // A folder renamed inside the tree: its entries are reported as created under their new paths.
            if (is_plain_folder(path)) {
                report_entries(path, reports);
            }
            break;
        default: break;
        }
    }

    static void walk(const std::filesystem::path& folder) {
        auto listing = list_folder(folder);
        if (!listing) {
            return;
        }
        for (const auto& entry : *listing) {
            if (entry && entry->is_folder) {
                walk(entry->path);
            }
        }
    }

    /// Reports everything below a folder that came into the tree as created, and looks again a moment later: Wine
    /// may tell of a folder moved in before the move is done, when its entries cannot be listed yet.
    void report_entries(const std::filesystem::path& folder, std::vector<WatchReport>& reports) {
        std::set<std::wstring> reported;
        report_entries_once(folder, reports, reported);
        if (m_second_look.empty()) {
            m_second_look_at = std::chrono::steady_clock::now() + second_look_delay;
        }
        m_second_look.push_back(SecondLook{folder, std::move(reported)});
    }

    static void report_entries_once(const std::filesystem::path& folder, std::vector<WatchReport>& reports,
                                    std::set<std::wstring>& reported) {
        auto listing = list_folder(folder);
        if (!listing) {
            return;
        }
        for (const auto& entry : *listing) {
            if (!entry) {
                continue;
            }
            if (reported.insert(entry->path.native()).second) {
                reports.emplace_back(FileEvent{FileEventKind::create, {entry->path}});
            }
            if (entry->is_folder) {
                report_entries_once(entry->path, reports, reported);
            }
        }
    }

    void take_second_look() {
        std::vector<WatchReport> reports;
        for (SecondLook& look : m_second_look) {
            report_entries_once(look.folder, reports, look.reported);
        }
        m_second_look.clear();
        for (auto& report : reports) {
            m_reports.send(std::move(report));
        }
    }

    void drop(Watch& watch) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_watches, [&](const auto& held) { return held.get() == &watch; });
    }

    /// Says why no more changes will come, and ends the channel.
    void fail(std::string message) {
        m_reports.send(WatchError{std::move(message)});
        m_reports.close();
    }

    /// A folder that came into the tree, listed again a moment after its first listing; only the watcher's thread
    /// touches these.
    struct SecondLook {
        std::filesystem::path folder;
        std::set<std::wstring> reported;
    };

    Handle m_stop;
    Handle m_wake;
    ReportSender m_reports;
    FileWatcherOptions m_options;
    std::vector<SecondLook> m_second_look;
    std::chrono::steady_clock::time_point m_second_look_at;
    std::stop_source m_stop_source;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Watch>> m_watches;
    std::thread m_thread; // last: started once everything above exists
};

} // namespace

std::expected<std::unique_ptr<FileWatcher>, std::string> create_file_watcher(ReportSender reports,
                                                                             FileWatcherOptions options) {
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) {
        return std::unexpected("cannot create an event: " + last_error_text());
    }
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake == nullptr) {
        const std::string reason = last_error_text();
        CloseHandle(stop);
        return std::unexpected("cannot create an event: " + reason);
    }
    return std::make_unique<DirectoryChangesWatcher>(stop, wake, std::move(reports), std::move(options));
}

} // namespace velmora::platform
