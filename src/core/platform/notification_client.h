#pragma once
// The desktop notification facility behind a small interface. On Linux it is
// the freedesktop notification service on the session bus; elsewhere the
// application registers the tray form (notification_client_tray.h, which needs
// Qt Widgets). Tests use the recording form, or the D-Bus form against a
// notification server of their own on a private session bus.
//
// Both calls may raise; NotificationService swallows what they raise.

#include <QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class NotificationClient {
public:
    virtual ~NotificationClient() = default;
    virtual QCoro::Task<void> initialize() = 0;
    // `id` names the alert: a later notification with the same id replaces
    // the earlier one where the desktop allows it.
    virtual QCoro::Task<void> show(int id, QString title, QString body) = 0;
};
using NotificationClientPtr = std::shared_ptr<NotificationClient>;

// org.freedesktop.Notifications over Qt DBus. Calls are asynchronous, so a
// notification server living on the same thread (as in tests) is served
// while the caller waits. Owned through a shared pointer: a pending call keeps
// the client alive.
class FreedesktopNotificationClient : public NotificationClient,
                                      public std::enable_shared_from_this<FreedesktopNotificationClient> {
public:
    static constexpr const char *kService = "org.freedesktop.Notifications";
    static constexpr const char *kPath = "/org/freedesktop/Notifications";
    static constexpr const char *kInterface = "org.freedesktop.Notifications";

    struct Options {
        QString appName = QStringLiteral("Velmora Lite");
        // A file:// URI or a name in the icon theme; none: defaultIcon().
        std::optional<QString> icon = std::nullopt;
        // How long the notification server may take to answer one call.
        std::chrono::milliseconds callTimeout{5'000};
    };

    // The session bus and the logo are looked up at the first call: the
    // client is registered before the application object exists.
    FreedesktopNotificationClient();
    FreedesktopNotificationClient(QDBusConnection connection, Options options);

    // Asks the server for its capabilities; raises when it does not answer.
    QCoro::Task<void> initialize() override;
    // Raises when the server refuses the call or does not answer in time.
    QCoro::Task<void> show(int id, QString title, QString body) override;

    // The body as sent: escaped unless the server is known to take plain
    // text, since agent names come from telemetry and must not turn into
    // markup (links, images) in the bubble.
    QString bodyForServer(const QString &body) const;

    // The logo as a file:// URI: an installed copy beside the executable, or
    // the copy in the application's resources written to the cache folder;
    // the icon-theme name "velmora-lite" when neither is there.
    static QString defaultIcon();

private:
    QCoro::Task<QDBusMessage> call(QDBusMessage message);
    const QString &icon();

    std::optional<QDBusConnection> m_connection;
    Options m_options;
    std::optional<QStringList> m_capabilities;
    // The server's id of the last bubble of each alert, sent as replaces_id.
    std::map<int, uint> m_serverIds;
};

// Records what it is asked, for unit tests; can be told to fail.
class InMemoryNotificationClient : public NotificationClient {
public:
    struct Shown {
        int id;
        QString title;
        QString body;
        bool operator==(const Shown &) const = default;
    };

    QCoro::Task<void> initialize() override;
    QCoro::Task<void> show(int id, QString title, QString body) override;

    int initializeCalls = 0;
    std::vector<Shown> shown;
    bool failInitialize = false;
    bool failShow = false;
};

} // namespace velmora
