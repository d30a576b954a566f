#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora {

/// Runs tasks one at a time, in the order they were posted, on a thread of its own.
class SerialWorker {
public:
    using Task = std::move_only_function<void()>;

    /// Starts the thread; throws `std::system_error`, as `std::thread` does, when it cannot be started.
    SerialWorker();
    /// Runs the tasks still queued, then ends the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    /// Queues `task` behind those posted before it. Any thread, also a task of this worker. An exception that
    /// leaves a task is dropped with it; the next task runs as usual.
    void post(Task task);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    bool m_stopping = false;
    std::thread m_thread; // last: it starts once the queue above exists
};

} // namespace velmora
