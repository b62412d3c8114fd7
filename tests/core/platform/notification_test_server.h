#pragma once
// A desktop notification server for tests: it takes the well-known name
// org.freedesktop.Notifications on the session bus over a connection of its
// own, so the client's calls really travel over D-Bus (run the test inside
// dbus-run-session). It records every call as it arrives and can refuse
// notifications or leave them unanswered.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace velmora::test {

class TestNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QVariantMap hints;
        int expireTimeout = 0;
        uint returnedId = 0;
    };

    enum class Mode { answer, refuse, neverAnswer };

    explicit TestNotificationServer(QStringList capabilities = {QStringLiteral("body")})
        : m_capabilities(std::move(capabilities)),
          m_connectionName(QStringLiteral("test-notification-server-%1").arg(++s_instances)),
          m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName))
    {
    }
    ~TestNotificationServer() override
    {
        unregister();
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    // False when there is no session bus or the name is taken.
    bool registerOnBus()
    {
        return m_connection.isConnected() &&
               m_connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                           QDBusConnection::ExportAllSlots) &&
               m_connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    void unregister()
    {
        m_connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    Mode mode = Mode::answer;
    int capabilityCalls = 0;
    std::vector<Notification> notifications;
    // Every method called, in order of arrival.
    QStringList calls;

public slots:
    QStringList GetCapabilities()
    {
        ++capabilityCalls;
        calls << QStringLiteral("GetCapabilities");
        return m_capabilities;
    }

    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &hints, int expireTimeout)
    {
        calls << QStringLiteral("Notify");
        if (mode == Mode::refuse) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("notifications are turned off"));
            return 0;
        }
        if (mode == Mode::neverAnswer) {
            setDelayedReply(true);
            return 0;
        }
        const uint id = replacesId != 0 ? replacesId : ++m_lastId;
        notifications.push_back({appName, replacesId, icon, summary, body, hints, expireTimeout, id});
        return id;
    }

    void CloseNotification(uint) { calls << QStringLiteral("CloseNotification"); }

    QString GetServerInformation(QString &vendor, QString &version, QString &protocolVersion)
    {
        vendor = QStringLiteral("velmora-tests");
        version = QStringLiteral("1");
        protocolVersion = QStringLiteral("1.2");
        return QStringLiteral("test-notification-server");
    }

private:
    static inline int s_instances = 0;
    QStringList m_capabilities;
    QString m_connectionName;
    QDBusConnection m_connection;
    uint m_lastId = 100;
};

} // namespace velmora::test
