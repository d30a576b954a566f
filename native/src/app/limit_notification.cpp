#include "app/limit_notification.h"

#include <charconv>

namespace velmora {

std::string whole_percentage_text(double percentage) {
    // Fixed notation with no decimals rounds the exact binary value, ties to even; no separators, no plus sign.
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, percentage, std::chars_format::fixed, 0);
    return std::string(buffer, written.ptr);
}

std::string session_notification_body(double percentage) {
    return "Fenêtre session à " + whole_percentage_text(percentage) + "% de ta limite.";
}

std::string week_notification_body(double percentage) {
    return "Fenêtre semaine à " + whole_percentage_text(percentage) + "% de ta limite.";
}

void send_limit_notification(const shell::AppHandle& app, NotificationCooldowns& cooldowns, const MonotonicClock& clock,
                             std::string_view key, std::string_view title, std::string_view body) {
    if (!cooldowns.claim(key, clock)) {
        return;
    }
    // A display that fails is not retried: the cool-down counts from this attempt.
    [[maybe_unused]] const auto shown = app.notifier().show(title, body);
}

void send_limit_notification(const shell::AppHandle& app, std::string_view key, std::string_view title,
                             std::string_view body) {
    send_limit_notification(app, notification_cooldowns(), std::chrono::steady_clock::now, key, title, body);
}

} // namespace velmora
