#include "shell/qt/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <iostream>

namespace velmora::shell {
namespace {

constexpr QByteArrayView show_request = "show\n";
constexpr QByteArrayView taken_answer = "ok\n";
// A running copy creates its socket right after taking the lock; a start that finds the lock but no socket yet waits
// this long for it.
constexpr int answer_wait_ms = 5000;

/// Asks the copy listening at `socket_path` to show itself; true once it answered.
bool ask_running_copy(const QString& socket_path) {
    const QDeadlineTimer deadline(answer_wait_ms);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socket_path);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            socket.write(show_request.data(), show_request.size());
            if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
                return false;
            }
            QByteArray answer;
            while (!answer.endsWith('\n') && socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
                answer += socket.readAll();
            }
            return answer == taken_answer;
        }
        QThread::msleep(100);
    }
    return false;
}

} // namespace

std::expected<std::unique_ptr<SingleInstance>, std::string>
SingleInstance::claim(const QString& name, std::function<void()> on_second_start, Outcome& outcome) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        return std::unexpected(std::string("no runtime folder for the single-copy lock"));
    }
    const QString base = QDir(folder).filePath(name);
    std::unique_ptr<SingleInstance> instance(
        new SingleInstance(base + ".lock", base + ".socket", std::move(on_second_start)));
    // A lock left by a copy that is no longer running is taken over at once.
    if (!instance->m_lock.tryLock(0)) {
        if (instance->m_lock.error() != QLockFile::LockFailedError) {
            return std::unexpected("cannot create the single-copy lock " + (base + ".lock").toStdString());
        }
        if (!ask_running_copy(base + ".socket")) {
            return std::unexpected(std::string("another copy runs but does not answer at ") +
                                   (base + ".socket").toStdString());
        }
        outcome = Outcome::handed_over;
        return std::unique_ptr<SingleInstance>();
    }
    // The socket of a copy that ended without removing it.
    QLocalServer::removeServer(instance->m_socket_path);
    instance->m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!instance->m_server.listen(instance->m_socket_path)) {
        // The lock still keeps other copies from starting a second icon; they will say that this one does not answer.
        std::cerr << "cannot listen for later starts at " << instance->m_socket_path.toStdString() << ": "
                  << instance->m_server.errorString().toStdString() << '\n';
    }
    instance->answer_connections();
    outcome = Outcome::first;
    return instance;
}

SingleInstance::SingleInstance(const QString& lock_path, QString socket_path, std::function<void()> on_second_start)
    : m_lock(lock_path), m_socket_path(std::move(socket_path)), m_on_second_start(std::move(on_second_start)) {
    m_lock.setStaleLockTime(0); // a held lock is never stale while its process runs
}

SingleInstance::~SingleInstance() {
    m_server.close();
    m_lock.unlock();
}

void SingleInstance::answer_connections() {
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine()) {
                    return;
                }
                if (socket->readLine() == show_request.toByteArray()) {
                    socket->write(taken_answer.data(), taken_answer.size());
                    socket->flush();
                    if (m_on_second_start) {
                        m_on_second_start();
                    }
                }
                socket->disconnectFromServer();
            });
        }
    });
}

} // namespace velmora::shell
