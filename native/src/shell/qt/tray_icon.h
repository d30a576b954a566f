#pragma once

#include "shell/app_handle.h"
#include "shell/shell.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include <chrono>
#include <memory>
#include <vector>

namespace velmora::shell {

/// The tray icon on `QSystemTrayIcon`, with its menu. Built and destroyed on the main thread; `set_tooltip` from
/// any thread is queued to it.
class QtTrayIcon final : public TrayIcon {
public:
    /// Builds the icon from `description` and shows it; an error when the desktop has no tray.
    [[nodiscard]] static std::expected<std::shared_ptr<QtTrayIcon>, std::string> build(TrayIconDescription description,
                                                                                       AppHandle app);
    ~QtTrayIcon() override;

    std::string id() const override { return m_id; }
    const AppHandle& app() const override { return m_app; }
    Status set_tooltip(std::string text) override;

private:
    QtTrayIcon(std::string id, AppHandle app) : m_id(std::move(id)), m_app(std::move(app)) {}

    std::string m_id;
    AppHandle m_app;
    // Set once on the main thread before the object is shared, then only read.
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
};

/// Waits, the event loop running meanwhile, until the desktop has a system tray, checking once a second for at most
/// `limit`; true when there is one. Returns at once when there is one already, and early when the application is
/// asked to exit. Main thread.
bool wait_for_system_tray(std::chrono::milliseconds limit);

/// The framework's events for a Qt activation reason, in order.
[[nodiscard]] std::vector<TrayEvent> tray_events_for(QSystemTrayIcon::ActivationReason reason);

} // namespace velmora::shell
