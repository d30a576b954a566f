/*
 * Passes watch reports from a sender side to a receiver side through a queue guarded by one mutex
 * and one condition variable, which every change to the queue or the closed flag notifies. Senders
 * push without blocking and call wait_for_room first if they want to respect the capacity. The
 * receiver pops reports, waiting either indefinitely or until a deadline. The channel closes when
 * close is called or when the last sender's Owner is destroyed; after that pushes fail, but
 * reports already queued still drain.
 */
#include "platform/report_channel.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace velmora::platform {

class ReportChannel {
public:
    // A capacity of 0 becomes 1: with 0, size() < capacity could never hold, and wait_for_room
    // would only ever return on close or stop.
    explicit ReportChannel(std::size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

    bool push(WatchReport report) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) {
                return false;
            }
            m_reports.push_back(std::move(report));
        }
        // Notifying after the lock is released lets a woken receiver take the mutex without
        // blocking on it at once.
        m_changed.notify_all();
        return true;
    }

    bool wait_for_room(std::stop_token stop) {
        std::unique_lock lock(m_mutex);
        // The stop_token overload also returns when a stop is requested, so the result below
        // checks room again rather than assuming it.
        m_changed.wait(lock, stop, [this] { return m_closed || m_reports.size() < m_capacity; });
        return !m_closed && m_reports.size() < m_capacity;
    }

    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
    }

    // Wait receives the lock and the readiness predicate, so receive and receive_for share this
    // body with different waits. A timed-out wait can leave the queue empty, which yields nullopt
    // just as a closed, drained channel does.
    template <typename Wait> std::optional<WatchReport> pop(Wait wait) {
        std::unique_lock lock(m_mutex);
        wait(lock, [this] { return m_closed || !m_reports.empty(); });
        if (m_reports.empty()) {
            return std::nullopt;
        }
        WatchReport report = std::move(m_reports.front());
        m_reports.pop_front();
        lock.unlock();
        // A sender may be waiting for room.
        m_changed.notify_all();
        return report;
    }

    std::condition_variable_any& changed() { return m_changed; }

    bool ended() {
        std::lock_guard lock(m_mutex);
        return m_closed && m_reports.empty();
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<WatchReport> m_reports;
    std::size_t m_capacity;
    bool m_closed = false;
};

/// Shared by every copy of one sender; its end is the end of the last copy, which closes the channel.
struct ReportSender::Owner {
    explicit Owner(std::shared_ptr<ReportChannel> c) : channel(std::move(c)) {}
    // Runs when the last ReportSender copy drops its shared_ptr, so the receiver sees the end even
    // if no sender called close.
    ~Owner() { channel->close(); }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    std::shared_ptr<ReportChannel> channel;
};

std::pair<ReportSender, ReportReceiver> make_report_channel(std::size_t capacity) {
    auto channel = std::make_shared<ReportChannel>(capacity);
    // The receiver holds the channel itself, not the Owner, so it never keeps the channel open.
    return {ReportSender(std::make_shared<ReportSender::Owner>(channel)), ReportReceiver(channel)};
}

bool ReportSender::send(WatchReport report) const {
    return m_owner->channel->push(std::move(report));
}

bool ReportSender::wait_for_room(std::stop_token stop) const {
    return m_owner->channel->wait_for_room(std::move(stop));
}

void ReportSender::close() const {
    m_owner->channel->close();
}

std::optional<WatchReport> ReportReceiver::receive() {
    return m_channel->pop([this](auto& lock, auto ready) { m_channel->changed().wait(lock, ready); });
}

std::optional<WatchReport> ReportReceiver::receive_for(std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so spurious wakeups inside wait_until do not extend the total
    // wait beyond timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    return m_channel->pop(
        [this, deadline](auto& lock, auto ready) { m_channel->changed().wait_until(lock, deadline, ready); });
}

bool ReportReceiver::ended() const {
    return m_channel->ended();
}

} // namespace velmora::platform
