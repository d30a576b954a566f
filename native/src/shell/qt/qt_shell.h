#pragma once

#include "shell/app_context.h"
#include "shell/app_handle.h"
#include "shell/shell.h"

#include <QPointer>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

namespace velmora::shell {

class IpcBridge;
class QtTrayIcon;
class QtWindow;

/// The desktop shell on Qt: the windows created from the configuration, the tray icon, events to the pages and
/// the exit of the event loop. Lives until the process ends.
class QtShell final : public Shell {
public:
    /// `tray_wait`: how long building a tray icon waits for the desktop's tray when there is none yet.
    QtShell(RgbaIcon default_icon, std::chrono::milliseconds tray_wait)
        : m_default_icon(std::move(default_icon)), m_tray_wait(tray_wait) {}

    /// The application whose shell this is; the tray icon hands it to its menu handler.
    void attach(AppHandle app) { m_app.emplace(std::move(app)); }
    /// Adds a window and the bridge of its page. Main thread.
    void add_window(std::shared_ptr<QtWindow> window, IpcBridge* bridge);

    Status emit_to(std::string_view label, std::string_view event, std::string payload) override;
    Status emit_all(std::string_view event, std::string payload) override;
    std::shared_ptr<Window> window(std::string_view label) override;
    Status build_tray_icon(TrayIconDescription description) override;
    std::shared_ptr<TrayIcon> tray_icon(std::string_view id) override;
    std::expected<std::filesystem::path, std::string> app_data_dir() override;
    RgbaIcon default_window_icon() override { return m_default_icon; }
    Status request_exit(int code) override;
    [[noreturn]] void exit_now(int code) override;

    /// Destroys the windows and the tray icons. Main thread, after the event loop has ended.
    void tear_down();
    /// Whether the event loop has been asked to exit.
    [[nodiscard]] bool exit_requested() const { return m_exit_requested.load(); }

private:
    struct WindowEntry {
        std::shared_ptr<QtWindow> window;
        QPointer<IpcBridge> bridge;
    };

    /// Runs `deliver` for every window whose label `label` names (every window when none), on the main thread.
    Status queue_event(std::optional<std::string> label, std::string event, std::string payload);

    RgbaIcon m_default_icon;
    std::chrono::milliseconds m_tray_wait;
    std::atomic<bool> m_exit_requested{false};
    std::optional<AppHandle> m_app;
    std::map<std::string, WindowEntry, std::less<>> m_windows; // main thread only
    mutable std::mutex m_tray_mutex;
    std::map<std::string, std::shared_ptr<QtTrayIcon>, std::less<>> m_trays;
};

} // namespace velmora::shell
