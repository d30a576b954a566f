#pragma once

#include "shell/ipc_call.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

/// Records what happens to the reply channels of the calls it makes: every answer delivered (from any thread) and
/// whether a call was dropped unanswered.
class CallRecorder {
public:
    /// A call of `command` with `arguments`, answered into this recorder.
    shell::Call make(std::string command, std::string arguments, shell::AppHandle app, bool bytes_payload = false) {
        shell::ReplySink sink{
            [log = m_log](shell::Answer answer) {
                std::lock_guard lock(log->mutex);
                log->answers.push_back(std::move(answer));
                log->changed.notify_all();
            },
            [log = m_log] {
                std::lock_guard lock(log->mutex);
                ++log->dropped;
                log->changed.notify_all();
            },
        };
        return shell::Call(std::move(command), shell::CallArguments{std::move(arguments), bytes_payload},
                           shell::Reply(std::move(sink)), std::move(app));
    }

    [[nodiscard]] std::vector<shell::Answer> answers() const {
        std::lock_guard lock(m_log->mutex);
        return m_log->answers;
    }
    [[nodiscard]] int dropped() const {
        std::lock_guard lock(m_log->mutex);
        return m_log->dropped;
    }

    /// Waits until `count` answers have arrived (at most `limit`); false on time-out.
    bool wait_for_answers(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(m_log->mutex);
        return m_log->changed.wait_for(lock, limit, [&] { return m_log->answers.size() >= count; });
    }

private:
    struct Log {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<shell::Answer> answers;
        int dropped = 0;
    };
    std::shared_ptr<Log> m_log = std::make_shared<Log>();
};

} // namespace velmora::test
