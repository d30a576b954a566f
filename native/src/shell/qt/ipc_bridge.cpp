/*
 * Connects one page's web-channel calls to the program. invoke accepts a call only while the
 * page's current origin equals the one given at construction, then hands it to the receiver.
 * answer posts each reply back through the application's event queue. A map of listener ids to
 * event names decides which page listeners each delivered event reaches.
 */
#include "shell/qt/ipc_bridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUrl>
#include <QWebEnginePage>

namespace velmora::shell {

IpcBridge::IpcBridge(QWebEnginePage* page, QString origin, CallReceiver receiver, QObject* parent)
    : QObject(parent), m_page(page), m_origin(std::move(origin)), m_receiver(std::move(receiver)) {}

bool IpcBridge::page_is_ours() const {
    if (!m_page) {
        return false;
    }
    const QUrl url = m_page->url();
    const QString origin = url.scheme() + QStringLiteral("://") + url.authority();
    return origin == m_origin;
}

void IpcBridge::invoke(int id, const QString& command, const QString& arguments) {
    if (!page_is_ours()) {
        emit answered(id, false, QStringLiteral("IPC is offered to the program's own page only"));
        return;
    }
    m_receiver(*this, id, command.toStdString(), arguments.toStdString());
}

void IpcBridge::documentStarted() {
    if (page_is_ours()) {
        // A document start from a foreign page leaves the listeners in place.
        m_listeners.clear();
    }
}

void IpcBridge::answer(QPointer<IpcBridge> bridge, int id, bool ok, std::string text) {
    // The bridge is captured as a QPointer, which is null by the time the queued lambda runs if
    // the bridge was destroyed.
    auto send = [self = std::move(bridge), id, ok, text = std::move(text)] {
        if (self) {
            emit self->answered(id, ok, QString::fromStdString(text));
        }
    };
    // Queued even on the main thread, so that an answer never overtakes the call that produced it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(send), Qt::QueuedConnection);
}

int IpcBridge::add_listener(std::string event) {
    // Ids start at 1 and only grow, so a removed id is not handed out again while this bridge
    // lives.
    const int id = m_next_listener++;
    m_listeners.emplace(id, std::move(event));
    return id;
}

bool IpcBridge::remove_listener(int id) {
    return m_listeners.erase(id) != 0;
}

void IpcBridge::deliver(std::string_view event, std::string_view payload) {
    const QString name = QString::fromUtf8(event.data(), static_cast<qsizetype>(event.size()));
    const QString text = QString::fromUtf8(payload.data(), static_cast<qsizetype>(payload.size()));
    // Each matching listener gets its own signal carrying its id. When no listener matches,
    // nothing is emitted.
    for (const auto& [id, listened] : m_listeners) {
        if (listened == event) {
            emit eventEmitted(name, text, id);
        }
    }
}

} // namespace velmora::shell
