#pragma once
// Hands notifications to the desktop. One instance for the process, over the
// registered notification client; initialised once, and showing never fails:
// whatever the facility raises is swallowed, so the caller goes on with its
// next alert.

#include "platform/notification_client.h"

#include <QCoroTask>
#include <QString>

namespace velmora {

// The titles of the three alerts; the watcher supplies the bodies.
namespace alert_titles {
inline const QString staleAgent = QStringLiteral("Agent stopped reporting");
inline const QString budget = QStringLiteral("Budget reached");
inline const QString retrySpike = QStringLiteral("Retry spike");
} // namespace alert_titles

class NotificationService {
public:
    // Made on first use over platform().notifications (no client: every
    // notification is dropped). Lives for the whole process.
    static NotificationService &instance();

    // A free-standing service; the application uses instance().
    explicit NotificationService(NotificationClientPtr client);
    NotificationService(const NotificationService &) = delete;
    NotificationService &operator=(const NotificationService &) = delete;

    // Initialises the facility once. A failed initialisation counts as done
    // and is not retried. Overlapping first calls may both initialise.
    QCoro::Task<void> init();
    // Initialises first if needed; returns once the facility has accepted or
    // refused the notification. Never raises.
    QCoro::Task<void> show(int id, QString title, QString body);

    bool isInitialized() const { return m_initialized; }

private:
    NotificationClientPtr m_client;
    bool m_initialized = false;
};

} // namespace velmora
