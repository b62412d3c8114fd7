#pragma once
// Desktop notifications through a tray icon's message balloon, for Windows and
// macOS. Header-only and compiled only by the application, which links Qt
// Widgets; velmora_core itself has no widgets. On Linux the freedesktop form in
// notification_client.h is used instead.

#include <QtGlobal>

#if !defined(Q_OS_LINUX)

#include "errors.h"
#include "platform/notification_client.h"

#include <QIcon>
#include <QSystemTrayIcon>

#include <memory>

namespace velmora {

class TrayNotificationClient : public NotificationClient {
public:
    // A balloon needs a visible tray icon; it is made on initialisation.
    QCoro::Task<void> initialize() override
    {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) throw StateError(QStringLiteral("no system tray"));
        if (!m_tray) {
            m_tray = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/assets/velmora-logo.png")));
            m_tray->setToolTip(QStringLiteral("Velmora Lite"));
        }
        m_tray->show();
        co_return;
    }

    // Balloons cannot be replaced: a newer one simply follows the earlier one.
    QCoro::Task<void> show(int, QString title, QString body) override
    {
        if (!m_tray || !m_tray->isVisible()) throw StateError(QStringLiteral("no tray icon"));
        m_tray->showMessage(title, body, m_tray->icon(), kShowMs);
        co_return;
    }

private:
    static constexpr int kShowMs = 10'000;
    std::unique_ptr<QSystemTrayIcon> m_tray;
};

} // namespace velmora

#endif
