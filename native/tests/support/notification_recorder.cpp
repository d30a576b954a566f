// A notification service for tests: owns org.freedesktop.Notifications on the session bus and appends every
// Notify call it receives to a file, one JSON object a line, before answering it.
//
//   velmora-notification-recorder FILE [--no-service]
//
// Once it is on the bus it prints "ready PID ADDRESS" on standard output (ADDRESS: the session bus it uses). With
// --no-service it claims no name, for tests of a bus without a notification service.

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTextStream>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusVirtualObject>

#include <cstdio>
#include <unistd.h>

namespace {

// The well-known notification service name and object path; main claims this name and serves the
// Recorder at this path unless --no-service is given.
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString object_path = QStringLiteral("/org/freedesktop/Notifications");

// Reads an image hint's structure in its field order (three ints, a bool, two ints, a byte array)
// and keeps only its geometry, the byte count and the first four bytes as hex, so the JSON line
// stays short while still showing the pixel layout.
QJsonObject image_of(const QDBusArgument& argument) {
    int width = 0;
    int height = 0;
    int rowstride = 0;
    bool has_alpha = false;
    int bits_per_sample = 0;
    int channels = 0;
    QByteArray data;
    argument.beginStructure();
    argument >> width >> height >> rowstride >> has_alpha >> bits_per_sample >> channels >> data;
    argument.endStructure();
    return QJsonObject{{"width", width},
                       {"height", height},
                       {"rowstride", rowstride},
                       {"has_alpha", has_alpha},
                       {"bits_per_sample", bits_per_sample},
                       {"channels", channels},
                       {"bytes", static_cast<int>(data.size())},
                       {"first_pixel", QString::fromLatin1(data.left(4).toHex())}};
}

// A hint that arrives still marshalled as a QDBusArgument is always read as an image structure;
// every other hint goes through QJsonValue::fromVariant.
QJsonValue hint_value(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        return image_of(value.value<QDBusArgument>());
    }
    return QJsonValue::fromVariant(value);
}

// Handles each message sent to the object path itself instead of exporting a QObject, so the reply
// to Notify is sent only after the record is written.
class Recorder final : public QDBusVirtualObject {
public:
    explicit Recorder(QString file) : m_file(std::move(file)) {}

    // Describes Notify with its eight inputs and one unsigned output, and GetCapabilities,
    // matching what handleMessage accepts.
    QString introspect(const QString&) const override {
        return QStringLiteral("<interface name=\"org.freedesktop.Notifications\">"
                              "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" "
                              "direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                              "<arg type=\"s\" direction=\"in\"/><arg type=\"as\" direction=\"in\"/><arg "
                              "type=\"a{sv}\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/><arg type=\"u\" "
                              "direction=\"out\"/></method>"
                              "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
                              "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // The only capability reported is "body".
        if (message.member() == QLatin1String("GetCapabilities")) {
            return connection.send(message.createReply(QStringList{QStringLiteral("body")}));
        }
        // Any other member, or a Notify without exactly eight arguments, is reported as not
        // handled and nothing is recorded.
        if (message.member() != QLatin1String("Notify") || message.arguments().size() != 8) {
            return false;
        }
        const QVariantList args = message.arguments();
        QJsonObject hints;
        // The a{sv} hints arrive as a marshalled argument, so qdbus_cast turns them into a map
        // before each value is converted.
        const QVariantMap map = qdbus_cast<QVariantMap>(args[6]);
        for (auto it = map.begin(); it != map.end(); ++it) {
            hints.insert(it.key(), hint_value(it.value()));
        }
        // replaces_id is widened to qint64 so the full unsigned range survives in JSON.
        const QJsonObject record{
            {"app_name", args[0].toString()},
            {"replaces_id", static_cast<qint64>(args[1].toUInt())},
            {"app_icon", args[2].toString()},
            {"summary", args[3].toString()},
            {"body", args[4].toString()},
            {"actions", QJsonArray::fromStringList(qdbus_cast<QStringList>(args[5]))},
            {"hints", hints},
            {"expire_timeout", args[7].toInt()},
        };
        // The file is opened and closed on every call, so the line is on disk before the reply
        // goes out; if it cannot be opened the call is still answered, with nothing recorded.
        QFile out(m_file);
        if (out.open(QIODevice::Append)) {
            out.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + "\n");
        }
        out.close();
        // Ids count up from 1 per answered Notify regardless of replaces_id: the first call gets
        // 1, the second 2.
        return connection.send(message.createReply(QVariant::fromValue(++m_last_id)));
    }

private:
    QString m_file;
    uint m_last_id = 0;
};

} // namespace

// Exits with 2 on a missing FILE argument and with 1 when the bus or the name cannot be had.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fputs("usage: velmora-notification-recorder FILE [--no-service]\n", stderr);
        return 2;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    // Registered by address, so it lives on main's stack until app.exec returns.
    Recorder recorder(args[1]);
    if (!args.contains(QStringLiteral("--no-service"))) {
        // The path is registered before the name is claimed, so once the name is visible a call to
        // the path already finds the Recorder.
        if (!bus.registerVirtualObject(object_path, &recorder) || !bus.registerService(service)) {
            std::fprintf(stderr, "cannot own %s: %s\n", qPrintable(service), qPrintable(bus.lastError().message()));
            return 1;
        }
    }
    // Printed only after registration, and flushed because a test reading a pipe would otherwise
    // not see the line; the address is empty when the variable is unset.
    std::printf("ready %d %s\n", static_cast<int>(getpid()), qgetenv("DBUS_SESSION_BUS_ADDRESS").constData());
    std::fflush(stdout);
    // Messages reach the Recorder only while this event loop runs.
    return app.exec();
}
