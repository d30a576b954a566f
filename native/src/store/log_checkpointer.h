#pragma once

#include "store/sqlite.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmora {

/// Copies the store's write-ahead log back into its file on a thread and a connection of its own, so that the
/// disk's syncs of the copy happen outside the `DbState` lock: the shared connection's commits only append to the
/// log (its automatic checkpoint is replaced by `note_log_pages`), and no holder of the lock waits for the disk.
/// The copy neither waits for the shared connection nor holds it up (SQLite's passive checkpoint).
class LogCheckpointer {
public:
    /// The log's length, in pages, from which it is copied back (SQLite's own threshold).
    static constexpr int due_after_pages = 1000;

    explicit LogCheckpointer(std::string path) : m_path(std::move(path)) {}
    LogCheckpointer(const LogCheckpointer&) = delete;
    LogCheckpointer& operator=(const LogCheckpointer&) = delete;

    /// Takes the log's length after a commit of the shared connection, on the committing thread; from
    /// `due_after_pages` on, wakes the thread (started then the first time). Should no thread start, copies the log
    /// back right here, as SQLite would have.
    void note_log_pages(int pages);

    /// Closes its connection before the store is opened again at its path, perhaps as a file other than the one
    /// that connection reads; waits for a copy under way and drops one that is due. The next copy, due after the
    /// next commits, opens the file then at the path. The caller holds the `DbState` lock, so no commit comes between.
    void close();

    /// Copies done since it was made, for the tests.
    [[nodiscard]] int checkpoints() const;

private:
    void run(const std::stop_token& stop);
    /// One copy; the caller holds `m_mutex`.
    void checkpoint(std::unique_lock<std::mutex>& lock);

    std::string m_path;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    bool m_due = false;
    bool m_copying = false;
    int m_checkpoints = 0;
    std::optional<sqlite::Connection> m_connection; ///< used only by the copy, `m_copying` set
    std::jthread m_thread;                          ///< last: it is stopped and joined before the members it uses go
};

} // namespace velmora
