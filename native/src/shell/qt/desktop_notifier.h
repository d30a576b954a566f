#pragma once

#include "shell/shell.h"

#include <memory>

namespace velmora {

/// The application's identifier, by which the desktop finds its entry (name, icon) for a notification.
inline constexpr const char* application_identifier = "com.quimbel.velmora";

/// The desktop's notification facility: the freedesktop notification service on the session D-Bus, as the
/// application "Velmora", with the default expiry. Shows from any thread, blocking until the service answers; fails
/// with a text when there is no session bus or no notification service on it.
[[nodiscard]] std::shared_ptr<shell::Notifier> desktop_notifier();

/// As `desktop_notifier()`, with `image` (the default window icon) as every notification's picture, when it has
/// pixels.
[[nodiscard]] std::shared_ptr<shell::Notifier> desktop_notifier(shell::RgbaIcon image);

} // namespace velmora
