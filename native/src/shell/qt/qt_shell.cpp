/*
 * Keeps the shell's windows and tray icons and moves events and exit requests onto the main
 * thread. Windows live in a label-keyed map touched only on the main thread, while tray icons sit
 * in a second map behind a mutex because they can be built and looked up from other threads.
 * Events and exits are posted as queued calls to the application object, so callers on any thread
 * get a status at once and the work runs later in the event loop. When the loop ends, `tear_down`
 * destroys the trays and then the windows, and `exit_now` ends the process.
 */
#include "shell/qt/qt_shell.h"

#include "platform/dirs.h"
#include "shell/qt/ipc_bridge.h"
#include "shell/qt/main_window.h"
#include "shell/qt/tray_icon.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace velmora::shell {

void QtShell::add_window(std::shared_ptr<QtWindow> window, IpcBridge* bridge) {
    // The label is copied first because `window` is moved into the entry in the same call. A
    // second window with the same label replaces the earlier entry.
    std::string label = window->label();
    m_windows.insert_or_assign(std::move(label), WindowEntry{std::move(window), bridge});
}

Status QtShell::queue_event(std::optional<std::string> label, std::string event, std::string payload) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return std::unexpected(std::string("the event loop is not running"));
    }
    // The label, event and payload are moved into the closure so it owns them when it runs later
    // on the main thread. A null label reaches every window. The bridge is a `QPointer`, so a
    // bridge already destroyed with its page is skipped.
    auto deliver = [this, label = std::move(label), event = std::move(event), payload = std::move(payload)] {
        for (const auto& [name, entry] : m_windows) {
            if ((!label || *label == name) && entry.bridge) {
                entry.bridge->deliver(event, payload);
            }
        }
    };
    if (!QMetaObject::invokeMethod(application, std::move(deliver), Qt::QueuedConnection)) {
        return std::unexpected(std::string("the event could not be queued to the main thread"));
    }
    return {};
}

Status QtShell::emit_to(std::string_view label, std::string_view event, std::string payload) {
    return queue_event(std::string(label), std::string(event), std::move(payload));
}

Status QtShell::emit_all(std::string_view event, std::string payload) {
    return queue_event(std::nullopt, std::string(event), std::move(payload));
}

std::shared_ptr<Window> QtShell::window(std::string_view label) {
    // `std::less<>` lets the map search with the `string_view` directly, without building a
    // `std::string`.
    const auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.window;
}

Status QtShell::build_tray_icon(TrayIconDescription description) {
    if (!m_app) {
        return std::unexpected(std::string("the tray icon needs a running application"));
    }
    // The id is copied because `description` is moved into `build` below.
    std::string id = description.id;
    // At log-on the desktop's tray often comes up after the program.
    (void)wait_for_system_tray(m_tray_wait);
    // The wait's result is ignored because `build` checks for a tray itself and reports its
    // absence.
    auto icon = QtTrayIcon::build(std::move(description), *m_app);
    if (!icon) {
        return std::unexpected(icon.error());
    }
    std::lock_guard lock(m_tray_mutex);
    // An icon with the same id replaces the old one, whose destructor hands its Qt objects to
    // `deleteLater`.
    m_trays.insert_or_assign(std::move(id), std::move(*icon));
    return {};
}

std::shared_ptr<TrayIcon> QtShell::tray_icon(std::string_view id) {
    std::lock_guard lock(m_tray_mutex);
    const auto found = m_trays.find(id);
    return found == m_trays.end() ? nullptr : found->second;
}

std::expected<std::filesystem::path, std::string> QtShell::app_data_dir() {
    return platform::app_data_folder();
}

Status QtShell::request_exit(int code) {
    // The flag is set before queuing, so `exit_requested` is true even when no loop can take the
    // request.
    m_exit_requested = true;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || !QMetaObject::invokeMethod(
                                      application, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection)) {
        return std::unexpected(std::string("the event loop cannot be asked to exit"));
    }
    return {};
}

void QtShell::exit_now(int code) {
    // `_Exit` does not flush stdio or stream buffers, so they are flushed here by hand.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // The background threads are never joined: leave without running static destructors under them.
    std::_Exit(code);
}

void QtShell::tear_down() {
    {
        // The trays are cleared first, under the lock, since other threads may still hold or look
        // up icons.
        std::lock_guard lock(m_tray_mutex);
        m_trays.clear();
    }
    for (auto& [label, entry] : m_windows) {
        // Deleting the widget takes its page and bridge with it. The map entries and their window
        // handles are dropped only afterwards.
        delete entry.window->widget();
    }
    m_windows.clear();
}

} // namespace velmora::shell
