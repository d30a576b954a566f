/*
 * Builds the desktop tray icon on Qt and turns its activations into the program's tray events.
 * `wait_for_system_tray` gives a late-starting desktop tray some time before `QtTrayIcon::build`
 * checks for it, then creates the icon, its context menu and the handlers that forward menu
 * choices and clicks. The Qt objects belong to the main thread, so the destructor and
 * `set_tooltip` reach them only through queued or deferred calls and can run on any thread.
 */
#include "shell/qt/tray_icon.h"

#include "shell/qt/main_window.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

namespace velmora::shell {

std::vector<TrayEvent> tray_events_for(QSystemTrayIcon::ActivationReason reason) {
    constexpr TrayEvent left_click{TrayEvent::Kind::click, TrayEvent::Button::left, TrayEvent::ButtonState::up};
    // Each reason becomes one or more button-up events. For example, `DoubleClick` yields a left
    // click followed by a left double click.
    switch (reason) {
    case QSystemTrayIcon::Trigger: return {left_click};
    case QSystemTrayIcon::DoubleClick:
        // Qt reports the second press of a double click only as the double click: it is a click all the same.
        return {left_click,
                TrayEvent{TrayEvent::Kind::double_click, TrayEvent::Button::left, TrayEvent::ButtonState::up}};
    case QSystemTrayIcon::MiddleClick:
        return {TrayEvent{TrayEvent::Kind::click, TrayEvent::Button::middle, TrayEvent::ButtonState::up}};
    case QSystemTrayIcon::Context:
    // Context and unknown reasons fall through to the right-click event after the switch.
    case QSystemTrayIcon::Unknown: break;
    }
    return {TrayEvent{TrayEvent::Kind::click, TrayEvent::Button::right, TrayEvent::ButtonState::up}};
}

bool wait_for_system_tray(std::chrono::milliseconds limit) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        return true;
    }
    // The first poll runs one second after the start, and the loop ends at the first poll that
    // finds a tray or falls past the deadline. For example, a 3500 ms limit with no tray polls at
    // about 1, 2, 3 and 4 seconds, then gives up.
    const QDeadlineTimer deadline(limit);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(std::chrono::seconds(1));
    bool available = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        available = QSystemTrayIcon::isSystemTrayAvailable();
        if (available || deadline.hasExpired()) {
            loop.quit();
        }
    });
    // A limit already spent, such as zero, skips the loop and goes straight to the final check.
    if (!deadline.hasExpired()) {
        poll.start();
        // Also ends when the application is asked to exit: QCoreApplication::exit ends every running loop.
        loop.exec();
    }
    // The last check also covers a tray that appeared just as the loop was ended from outside.
    return available || QSystemTrayIcon::isSystemTrayAvailable();
}

std::expected<std::shared_ptr<QtTrayIcon>, std::string> QtTrayIcon::build(TrayIconDescription description,
                                                                          AppHandle app) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return std::unexpected(std::string("the desktop has no system tray: the tray icon cannot be built"));
    }
    const QIcon image = icon_from_rgba(description.icon);
    if (image.isNull()) {
        return std::unexpected(std::string("the tray icon's image is not a valid RGBA picture"));
    }
    std::shared_ptr<QtTrayIcon> tray(new QtTrayIcon(description.id, app));
    // The icon is parented to the application, so Qt deletes it at the latest with the
    // application.
    auto* icon = new QSystemTrayIcon(image, QCoreApplication::instance());
    icon->setToolTip(QString::fromStdString(description.tooltip));

    // The menu has no parent, so it is kept in `m_menu` and removed in the destructor.
    auto* menu = new QMenu();
    for (const MenuEntry& entry : description.menu) {
        if (entry.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(entry.label));
        action->setObjectName(QString::fromStdString(entry.id));
        // The icon is the connection's context, so menu handlers stop firing once the icon is
        // deleted. Each action captures its own entry id and a copy of the handler.
        QObject::connect(action, &QAction::triggered, icon, [handler = description.on_menu_event, app, id = entry.id] {
            if (handler) {
                handler(app, MenuEvent{id});
            }
        });
    }
    icon->setContextMenu(menu);

    TrayIcon* self = tray.get();
    const bool menu_on_left_click = description.menu_on_left_click;
    QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                     [self, menu, menu_on_left_click,
                      handler = std::move(description.on_icon_event)](QSystemTrayIcon::ActivationReason reason) {
                         const bool left_click =
                             reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick;
                         // A double click also counts as a left click here, so with this option it
                         // pops the menu up as well.
                         if (left_click && menu_on_left_click) {
                             menu->popup(QCursor::pos());
                         }
                         if (handler) {
                             for (const TrayEvent& event : tray_events_for(reason)) {
                                 handler(*self, event);
                             }
                         }
                     });
    icon->show();
    // The members are set only after everything above succeeded; an early failure return leaves
    // them null for the destructor.
    tray->m_icon = icon;
    tray->m_menu = menu;
    return tray;
}

QtTrayIcon::~QtTrayIcon() {
    // The last handle may be let go on any thread; the Qt objects are deleted on theirs.
    if (m_menu != nullptr) {
        m_menu->deleteLater();
    }
    if (m_icon != nullptr) {
        m_icon->deleteLater();
    }
}

Status QtTrayIcon::set_tooltip(std::string text) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return std::unexpected(std::string("the event loop is not running"));
    }
    // The pointer is copied so the queued closure does not read the member of an object that may
    // be gone by then.
    QSystemTrayIcon* icon = m_icon;
    // With the icon as the call's context, a call still queued when the icon goes is dropped.
    QMetaObject::invokeMethod(
        icon, [icon, text = std::move(text)] { icon->setToolTip(QString::fromStdString(text)); }, Qt::QueuedConnection);
    return {};
}

} // namespace velmora::shell
