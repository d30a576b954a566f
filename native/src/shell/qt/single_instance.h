#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace velmora::shell {

/// One copy of the application per user: a lock file and a local socket in the user's runtime folder. The first
/// copy holds the lock and listens; a later start finds the lock held, asks the first copy over the socket to show
/// itself, and ends.
class SingleInstance final : public QObject {
public:
    /// What a start found.
    enum class Outcome {
        first,      ///< this is the running copy now: it holds the lock and listens
        handed_over ///< another copy runs and took the request
    };

    /// Claims the copy named `name` (the application's identifier). `on_second_start` runs on the main thread
    /// each time a later start asks this copy to show itself. Fails, with the reason, when the lock is held but the
    /// running copy does not answer, or the runtime folder cannot hold the lock.
    [[nodiscard]] static std::expected<std::unique_ptr<SingleInstance>, std::string>
    claim(const QString& name, std::function<void()> on_second_start, Outcome& outcome);

    ~SingleInstance() override;

private:
    SingleInstance(const QString& lock_path, QString socket_path, std::function<void()> on_second_start);
    void answer_connections();

    QLockFile m_lock;
    QString m_socket_path;
    QLocalServer m_server;
    std::function<void()> m_on_second_start;
};

} // namespace velmora::shell
