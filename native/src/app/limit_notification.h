#pragma once

#include "app/notification_cooldowns.h"
#include "shell/app_handle.h"

#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view session_notification_key = "session";
inline constexpr std::string_view week_notification_key = "week";
inline constexpr std::string_view session_notification_title = "Limite session (5h)";
inline constexpr std::string_view week_notification_title = "Limite hebdo (7j)";

/// A percentage (0-100 scale, not clamped) written with no decimals, an exact half going to the even neighbour.
[[nodiscard]] std::string whole_percentage_text(double percentage);

/// "Fenêtre session à {}% de ta limite." with the session window's percentage.
[[nodiscard]] std::string session_notification_body(double percentage);

/// "Fenêtre semaine à {}% de ta limite." with the week window's percentage.
[[nodiscard]] std::string week_notification_body(double percentage);

/// Shows a notification of `title` and `body` through the application's notifier unless `key`'s cool-down (six
/// hours) is still running. The time is stored before the notification is shown, so a failed display counts too.
/// Takes the cool-downs' lock only; the caller holds no `DbState` lock.
void send_limit_notification(const shell::AppHandle& app, NotificationCooldowns& cooldowns, const MonotonicClock& clock,
                             std::string_view key, std::string_view title, std::string_view body);

/// `send_limit_notification` with the process's cool-downs and the steady clock.
void send_limit_notification(const shell::AppHandle& app, std::string_view key, std::string_view title,
                             std::string_view body);

} // namespace velmora
