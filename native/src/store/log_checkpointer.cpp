#include "store/log_checkpointer.h"

#include "platform/thread.h"

#include <system_error>

namespace velmora {

void LogCheckpointer::note_log_pages(int pages) {
    if (pages < due_after_pages) {
        return;
    }
    std::unique_lock lock(m_mutex);
    m_due = true;
    if (!m_thread.joinable()) {
        try {
            m_thread = std::jthread([this](const std::stop_token& stop) { run(stop); });
        } catch (const std::system_error&) {
            checkpoint(lock);
            return;
        }
    }
    m_wake.notify_one();
}

void LogCheckpointer::run(const std::stop_token& stop) {
    platform::set_current_thread_name("velmora-log-copy");
    std::unique_lock lock(m_mutex);
    while (m_wake.wait(lock, stop, [this] { return m_due && !m_copying; })) {
        checkpoint(lock);
    }
}

void LogCheckpointer::checkpoint(std::unique_lock<std::mutex>& lock) {
    if (m_copying) {
        return;
    }
    m_due = false;
    m_copying = true;
    // The copy waits for the disk: the lock is free meanwhile, so that commits can note the log's length.
    lock.unlock();
    if (!m_connection) {
        // A connection takes up the log when it first reads the file; a checkpoint before that would copy nothing.
        auto opened = sqlite::Connection::open_existing(m_path);
        if (opened && opened->query_text("PRAGMA journal_mode").value_or("") == "wal") {
            m_connection = std::move(*opened);
        }
    }
    // A copy that fails leaves the log as it is: it is copied at the next turn, or by SQLite at the next opening.
    const auto copy = m_connection ? m_connection->checkpoint_passive()
                                   : std::unexpected(sqlite::Error{0, "the store is not in write-ahead-log mode"});
    const bool copied = copy && copy->copied_pages > 0;
    lock.lock();
    m_copying = false;
    m_checkpoints += copied ? 1 : 0;
    m_wake.notify_all();
}

void LogCheckpointer::close() {
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return !m_copying; });
    m_due = false;
    m_connection.reset();
}

int LogCheckpointer::checkpoints() const {
    const std::lock_guard lock(m_mutex);
    return m_checkpoints;
}

} // namespace velmora
