#include "platform/notification_client.h"

#include "async/awaiters.h"
#include "errors.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace velmora {

namespace {

constexpr uchar kUrgencyNormal = 1;
constexpr int kServerDefaultExpiry = -1;

QString dbusFailure(const QDBusMessage &reply)
{
    return QStringLiteral("%1: %2").arg(reply.errorName(), reply.errorMessage());
}

// The resource copy is refreshed when its size differs, which is enough to
// pick up a new logo after an update.
QString cachedResourceCopy(const QString &resource, const QString &fileName)
{
    QFile source(resource);
    if (!source.exists()) return {};
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (dir.isEmpty() || !QDir().mkpath(dir)) return {};
    const QString target = QDir(dir).filePath(fileName);
    if (QFileInfo(target).size() == source.size()) return target;
    QFile::remove(target);
    return source.copy(target) ? target : QString();
}

} // namespace

FreedesktopNotificationClient::FreedesktopNotificationClient() = default;

FreedesktopNotificationClient::FreedesktopNotificationClient(QDBusConnection connection, Options options)
    : m_connection(std::move(connection)), m_options(std::move(options))
{
}

QString FreedesktopNotificationClient::defaultIcon()
{
    const QString fileName = QStringLiteral("velmora-logo.png");
    const QDir appDir(QCoreApplication::applicationDirPath());
    for (const QString &candidate : {appDir.filePath(fileName), appDir.filePath(QStringLiteral("assets/") + fileName),
                                     appDir.filePath(QStringLiteral("../share/velmora-lite/") + fileName)}) {
        if (QFileInfo(candidate).isFile()) return QUrl::fromLocalFile(QFileInfo(candidate).absoluteFilePath()).toString();
    }
    const QString cached = cachedResourceCopy(QStringLiteral(":/assets/") + fileName, fileName);
    if (!cached.isEmpty()) return QUrl::fromLocalFile(cached).toString();
    return QStringLiteral("velmora-lite");
}

QCoro::Task<QDBusMessage> FreedesktopNotificationClient::call(QDBusMessage message)
{
    const int timeoutMs = int(m_options.callTimeout.count());
    if (!m_connection) m_connection = QDBusConnection::sessionBus();
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(m_connection->asyncCall(message, timeoutMs));
    // The bus ends the call with an error after its time-out; the extra second
    // only guards against a connection that never answers at all.
    const bool finished = co_await async::waitForSignal(watcher.get(), &QDBusPendingCallWatcher::finished,
                                                        m_options.callTimeout + std::chrono::seconds(1));
    if (!finished) throw TimeoutError(timeoutMs, QStringLiteral("notification server"));
    QDBusMessage reply = watcher->reply();
    if (reply.type() == QDBusMessage::ErrorMessage) throw Error(dbusFailure(reply));
    co_return reply;
}

const QString &FreedesktopNotificationClient::icon()
{
    if (!m_options.icon) m_options.icon = defaultIcon();
    return *m_options.icon;
}

QCoro::Task<void> FreedesktopNotificationClient::initialize()
{
    auto self = shared_from_this();
    const auto message = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                        QLatin1String(kInterface), QStringLiteral("GetCapabilities"));
    const QDBusMessage reply = co_await call(message);
    const auto arguments = reply.arguments();
    m_capabilities = arguments.isEmpty() ? QStringList() : arguments.first().toStringList();
}

QString FreedesktopNotificationClient::bodyForServer(const QString &body) const
{
    const bool plainText = m_capabilities && !m_capabilities->contains(QStringLiteral("body-markup"));
    return plainText ? body : body.toHtmlEscaped();
}

QCoro::Task<void> FreedesktopNotificationClient::show(int id, QString title, QString body)
{
    auto self = shared_from_this();
    auto message = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                  QLatin1String(kInterface), QStringLiteral("Notify"));
    const auto known = m_serverIds.find(id);
    const uint replacesId = known == m_serverIds.end() ? 0u : known->second;
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kUrgencyNormal)); // a byte, as the protocol says
    message << m_options.appName << replacesId << icon() << title << bodyForServer(body) << QStringList()
            << hints << kServerDefaultExpiry;
    const QDBusMessage reply = co_await call(message);
    const auto arguments = reply.arguments();
    if (!arguments.isEmpty()) m_serverIds[id] = arguments.first().toUInt();
}

QCoro::Task<void> InMemoryNotificationClient::initialize()
{
    ++initializeCalls;
    if (failInitialize) throw StateError(QStringLiteral("notifications unavailable"));
    co_return;
}

QCoro::Task<void> InMemoryNotificationClient::show(int id, QString title, QString body)
{
    if (failShow) throw StateError(QStringLiteral("notification refused"));
    shown.push_back({id, std::move(title), std::move(body)});
    co_return;
}

} // namespace velmora
