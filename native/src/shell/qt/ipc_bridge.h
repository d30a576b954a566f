#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <string_view>

class QWebEnginePage;

namespace velmora::shell {

/// The native end of one window's page bridge, offered to the page over its web channel. Calls arrive on the main
/// thread; answers and events leave on it.
class IpcBridge final : public QObject {
    Q_OBJECT
public:
    /// Receives one call of the page: its id, command name and JSON argument text. The receiver answers it once,
    /// from any thread, through `answer`.
    using CallReceiver = std::function<void(IpcBridge& bridge, int id, std::string command, std::string arguments)>;

    IpcBridge(QWebEnginePage* page, QString origin, CallReceiver receiver, QObject* parent = nullptr);

    /// Called by the page: one IPC call. Refused when the page is not the program's own.
    Q_INVOKABLE void invoke(int id, const QString& command, const QString& arguments);

    /// Called by the page when a new document connects: the listeners of the one before are gone with it.
    Q_INVOKABLE void documentStarted();

    /// Sends the answer of call `id` to the page of `bridge` (a JSON text when `ok`, an error text otherwise).
    /// Any thread; `bridge` is taken on the main thread, and nothing is sent when the bridge is gone by then.
    static void answer(QPointer<IpcBridge> bridge, int id, bool ok, std::string text);

    /// Registers a page listener for `event`; its id.
    int add_listener(std::string event);
    /// Removes a page listener; false when there was none with that id.
    bool remove_listener(int id);
    /// Sends `event` with its JSON payload to every page listener of that event. Main thread.
    void deliver(std::string_view event, std::string_view payload);

signals:
    void answered(int id, bool ok, const QString& text);
    void eventEmitted(const QString& event, const QString& payload, int listener);

private:
    [[nodiscard]] bool page_is_ours() const;

    QPointer<QWebEnginePage> m_page;
    QString m_origin;
    CallReceiver m_receiver;
    std::map<int, std::string> m_listeners;
    int m_next_listener = 1;
};

} // namespace velmora::shell
