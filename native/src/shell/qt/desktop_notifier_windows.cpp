#include "shell/qt/desktop_notifier.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QSystemTrayIcon>

namespace velmora {
namespace {

/// Notifications as a message of the program's tray icon, which Windows shows as its usual toast. The message is
/// handed to the main thread, which owns the icon; there is no answer to wait for.
class TrayMessageNotifier final : public shell::Notifier {
public:
    shell::Status show(std::string_view title, std::string_view body) override {
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) {
            return std::unexpected(std::string("no application to show the notification"));
        }
        const QString title_text = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
        const QString body_text = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));
        const bool queued = QMetaObject::invokeMethod(
            application,
            [application, title_text, body_text] {
                for (QSystemTrayIcon* icon : application->findChildren<QSystemTrayIcon*>()) {
                    if (icon->isVisible()) {
                        icon->showMessage(title_text, body_text, icon->icon());
                        return;
                    }
                }
            },
            Qt::QueuedConnection);
        if (!queued) {
            return std::unexpected(std::string("the notification cannot reach the main thread"));
        }
        return {};
    }
};

} // namespace

std::shared_ptr<shell::Notifier> desktop_notifier() {
    return std::make_shared<TrayMessageNotifier>();
}

// The toast shows the program's own icon, which Windows takes from the executable.
std::shared_ptr<shell::Notifier> desktop_notifier(shell::RgbaIcon /*image*/) {
    return desktop_notifier();
}

} // namespace velmora
