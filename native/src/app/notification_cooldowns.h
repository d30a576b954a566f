#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora {

/// A monotonic clock: readings subtract into elapsed time. The program uses `std::chrono::steady_clock::now`.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

/// When each limit notification ("session", "week") was last handed to the notification facility, behind a lock
/// of its own. Never taken while the `DbState` lock is held. Kept in memory only: a restart forgets it.
class NotificationCooldowns {
public:
    /// The quiet time after a notification of one key.
    static constexpr std::chrono::seconds period{21600};

    /// Under the lock, reads `clock` and decides for `key`: when its last notification is less than `period` old,
    /// or stamped later than the reading (the clock went back), nothing changes and the answer is false; otherwise
    /// the reading is stored under `key` and the answer is true.
    bool claim(std::string_view key, const MonotonicClock& clock);

private:
    std::mutex m_mutex;
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> m_last_shown;
};

/// The process's cool-downs, created empty on first use and kept until the process ends.
[[nodiscard]] NotificationCooldowns& notification_cooldowns();

} // namespace velmora
