/*
 * Shows desktop notifications through the freedesktop notification service on the session D-Bus.
 * Each notifier owns a bus connection under a name of its own, opened at its first notification
 * and opened again after the bus has gone away. show holds a mutex and sends one blocking Notify
 * call with a desktop-entry hint. When a usable icon was given, the call also carries an
 * image-data hint built from the icon's RGBA pixels. A failed call becomes an error text, and a
 * lost connection is released so the next call connects afresh.
 */
#include "shell/qt/desktop_notifier.h"

#include "platform/env.h"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <atomic>
#include <mutex>
#include <string>

namespace velmora::notify_dbus {

/// The "image-data" hint's structure (iiibiiay): raw pixels, row by row.
struct ImageData {
    int width = 0;
    int height = 0;
    int rowstride = 0;
    // These defaults describe 8-bit RGBA pixels with alpha, the only layout image_data_of
    // produces.
    bool has_alpha = true;
    int bits_per_sample = 8;
    int channels = 4;
    // The pixels row after row, rowstride bytes per row.
    QByteArray data;
};

QDBusArgument& operator<<(QDBusArgument& out, const ImageData& image) {
    // The fields are written in the hint's signature order, and operator>> must read them in this
    // same order.
    out.beginStructure();
    out << image.width << image.height << image.rowstride << image.has_alpha << image.bits_per_sample << image.channels
        << image.data;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ImageData& image) {
    in.beginStructure();
    in >> image.width >> image.height >> image.rowstride >> image.has_alpha >> image.bits_per_sample >>
        image.channels >> image.data;
    in.endStructure();
    return in;
}

} // namespace velmora::notify_dbus

// Declared at global scope so that QVariant can carry the structure as the hint's value.
Q_DECLARE_METATYPE(velmora::notify_dbus::ImageData)

namespace velmora {
namespace {

using notify_dbus::ImageData;

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString object_path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface_name = QStringLiteral("org.freedesktop.Notifications");
// An expiry of -1 asks the notification server to use its own default timeout.
constexpr int default_expiry = -1;

std::optional<ImageData> image_data_of(const shell::RgbaIcon& icon) {
    // Computed in size_t before the checks; for example, a 2×3 icon needs 24 bytes.
    const auto bytes = static_cast<std::size_t>(icon.width) * icon.height * 4;
    // Rejects empty icons, pixel buffers of any other length, and sizes whose int width or
    // rowstride would overflow. In those cases notifications are shown without a picture.
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != bytes || icon.width > 0x7fffffff / 4 ||
        icon.height > 0x7fffffff) {
        return std::nullopt;
    }
    ImageData image;
    image.width = static_cast<int>(icon.width);
    image.height = static_cast<int>(icon.height);
    // Four bytes per RGBA pixel and no row padding, so a 2×3 icon has a rowstride of 8.
    image.rowstride = image.width * 4;
    image.data = QByteArray(reinterpret_cast<const char*>(icon.rgba.data()), static_cast<qsizetype>(bytes));
    return image;
}

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

/// The session bus named by the environment at this moment (the D-Bus library reads it only once per process, so
/// a bus started anew elsewhere would not be found); the library's own search when the environment names none.
QDBusConnection connect_to_session_bus(const QString& name) {
    const platform::EnvVar address = platform::read_env("DBUS_SESSION_BUS_ADDRESS");
    // An empty address counts as unset and falls back to the library's own lookup.
    if (address.state == platform::EnvState::text && !address.text.empty()) {
        return QDBusConnection::connectToBus(QString::fromStdString(address.text), name);
    }
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

/// One notifier, one connection of its own to the session bus (made at its first notification and again after the
/// bus went away), so that it does not depend on the thread or the event loop of the application's connection.
class FreedesktopNotifier final : public shell::Notifier {
public:
    explicit FreedesktopNotifier(std::optional<ImageData> image)
        : m_image(std::move(image)), m_connection_name(QStringLiteral("velmora-notifier-%1").arg(next_number())) {
        static std::once_flag registered;
        // The D-Bus type registration is per process, so it runs once however many notifiers are
        // built.
        std::call_once(registered, [] { qDBusRegisterMetaType<ImageData>(); });
    }

    ~FreedesktopNotifier() override {
        // The named connection is released only when one is held.
        if (m_connected) {
            QDBusConnection::disconnectFromBus(m_connection_name);
        }
    }

    FreedesktopNotifier(const FreedesktopNotifier&) = delete;
    FreedesktopNotifier& operator=(const FreedesktopNotifier&) = delete;

    shell::Status show(std::string_view title, std::string_view body) override {
        // Serializes shows, so connection() and drop_connection() never act on this notifier's
        // connection name at the same time.
        std::lock_guard lock(m_mutex);
        auto bus = connection();
        if (!bus) {
            return std::unexpected(bus.error());
        }
        QDBusMessage call = QDBusMessage::createMethodCall(service, object_path, interface_name, "Notify");
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(application_identifier));
        if (m_image) {
            hints.insert(QStringLiteral("image-data"), QVariant::fromValue(*m_image));
        }
        // The arguments follow the Notify signature: application name, replaces-id 0 for a new
        // notification, empty icon name, summary, body, no actions, hints, expiry.
        call << QStringLiteral("Velmora") << 0U << QString() << qt_text(title) << qt_text(body) << QStringList()
             << hints << default_expiry;
        // Blocks the calling thread until the service replies or the call fails.
        const QDBusMessage reply = bus->call(call, QDBus::Block);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            return {};
        }
        // Only a connection that is actually gone is released; a service error on a live bus keeps
        // the connection for the next notification.
        if (!bus->isConnected()) {
            drop_connection();
        }
        // Prefers the readable error message and falls back to the error name.
        const QString message = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return std::unexpected("cannot show the notification: " + message.toStdString());
    }

private:
    static int next_number() {
        // Atomic, so notifiers created on several threads still get distinct numbers.
        static std::atomic<int> count{0};
        return ++count;
    }

    std::expected<QDBusConnection, std::string> connection() {
        if (m_connected) {
            // Looks up the connection already registered under this name instead of opening a new
            // one.
            QDBusConnection bus(m_connection_name);
            if (bus.isConnected()) {
                return bus;
            }
            drop_connection();
        }
        QDBusConnection bus = connect_to_session_bus(m_connection_name);
        // Set before the check so that drop_connection below releases the name even after a failed
        // attempt. Otherwise a later attempt under the same name would get the failed connection
        // back.
        m_connected = true;
        if (!bus.isConnected()) {
            const QString error = bus.lastError().message();
            drop_connection();
            // Uses the library's error text when it has one, else a generic "cannot connect".
            return std::unexpected("no session bus: " +
                                   (error.isEmpty() ? std::string("cannot connect") : error.toStdString()));
        }
        return bus;
    }

    void drop_connection() {
        // Frees the name so the next connection() opens a new connection.
        QDBusConnection::disconnectFromBus(m_connection_name);
        m_connected = false;
    }

    std::mutex m_mutex;
    std::optional<ImageData> m_image;
    QString m_connection_name;
    bool m_connected = false; // under m_mutex, but for the destructor
};

} // namespace

std::shared_ptr<shell::Notifier> desktop_notifier() {
    // Without a picture, no notification carries the image-data hint.
    return std::make_shared<FreedesktopNotifier>(std::nullopt);
}

std::shared_ptr<shell::Notifier> desktop_notifier(shell::RgbaIcon image) {
    // An icon that image_data_of rejects also yields a notifier without a picture.
    return std::make_shared<FreedesktopNotifier>(image_data_of(image));
}

} // namespace velmora
