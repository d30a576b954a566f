/*
 * Grants or refuses one limit notification per key by comparing a monotonic reading with the last
 * one stored, under a mutex, and keeps a single process-wide instance.
 */
#include "app/notification_cooldowns.h"

namespace velmora {

bool NotificationCooldowns::claim(std::string_view key, const MonotonicClock& clock) {
    std::lock_guard lock(m_mutex);
    const auto now = clock();
    const auto found = m_last_shown.find(key);
    // Stamped at t, a reading of t+21599 s is refused; a reading of t+21600 s is granted and
    // becomes the new stamp.
    if (found != m_last_shown.end() && (now < found->second || now - found->second < period)) {
        return false;
    }
    if (found != m_last_shown.end()) {
        found->second = now;
    } else {
        m_last_shown.emplace(std::string(key), now);
    }
    return true;
}

NotificationCooldowns& notification_cooldowns() {
    static NotificationCooldowns cooldowns;
    return cooldowns;
}

} // namespace velmora
