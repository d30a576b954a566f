#pragma once

#include "account/claude_user_config.h"
#include "store/store.h"
#include "web_service/real_limits.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

/// The body of `get_real_limits`: the session key from the settings (the lock held for that read alone), the
/// organisation id from the first fitting account file, then `request`. Every failure but a poisoned lock is an
/// answer with `available` false and its message. Blocks the calling thread for the request; run it off the main
/// thread. Account files are looked for, and the request made, only when a key is set.
[[nodiscard]] std::expected<web_service::RealLimits, std::string>
fetch_real_limits(DbState& db, const account::AccountFileCandidates& candidates,
                  const web_service::UsageRequest& request);

/// The answer of `get_real_limits`: the `RealLimits` JSON text, or the call's error text.
using RealLimitsReply = std::function<void(std::expected<std::string, std::string>)>;

/// Starts a background task and forgets it (the application's task runtime). May throw when no task can be
/// started.
using TaskSpawner = std::function<void(std::function<void()>)>;

/// Where the calls of `get_real_limits` meet, so that the web service is asked with restraint: at most one task at
/// a time asks it, the calls made meanwhile wait for that task's answer, and an answer (a failure too) is given
/// again to the calls of the next minute as long as the stored session key is the same. Every call is answered
/// exactly once. Usable from any thread; the tasks keep it alive.
class RealLimitsRunner : public std::enable_shared_from_this<RealLimitsRunner> {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// How long an answer is given again.
    static constexpr std::chrono::seconds answer_lifetime{60};

    explicit RealLimitsRunner(Clock clock = std::chrono::steady_clock::now);

    /// Queues `reply` and, unless a task of this runner is already running, starts one with `spawn`; the task
    /// answers every queued call from the kept answer or from one request. A task that cannot be started answers
    /// the calls that waited for it with that failure's text, at once, on the caller's thread.
    void call(const TaskSpawner& spawn, RealLimitsReply reply, SharedDbState db,
              account::AccountFileCandidates candidates, web_service::UsageRequest request);

private:
    /// What a task needs; the latest call's, which in the program are always the same.
    struct Inputs {
        SharedDbState db;
        account::AccountFileCandidates candidates;
        web_service::UsageRequest request;
    };
    /// The last answer made by a request, with the key it was made for and when it came.
    struct KeptAnswer {
        std::size_t key_hash = 0;
        std::chrono::steady_clock::time_point at;
        std::string json;
    };

    void run_task();
    /// The answer for `waiting` calls: the kept one when it is fresh and for this key, else a new one.
    std::expected<std::string, std::string> answer_now(const Inputs& inputs);

    Clock m_clock;
    std::mutex m_mutex;
    std::vector<RealLimitsReply> m_waiting; ///< calls not answered yet
    bool m_running = false;                 ///< a task is running (or being started)
    std::optional<Inputs> m_inputs;
    std::optional<KeptAnswer> m_kept; ///< touched only by the running task
};

} // namespace velmora
