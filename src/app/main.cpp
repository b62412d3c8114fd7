// velmora-lite-app: registers the platform facilities, opens the window, and
// ends cleanly on window close, SIGTERM or SIGINT (the scope's hooks stop the
// manager child it launched).

#include "async/side_thread.h"
#include "platform/platform.h"
#include "services/backend_service.h"
#include "services/http_transport.h"
#ifndef Q_OS_LINUX
#include "platform/notification_client_tray.h"
#endif
#include "screens/first_frame_probe.h"
#include "screens/velmora_lite_app.h"
#include "theme/fonts.h"
#include "theme/theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QSocketNotifier>

#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop instead of the process, so the window
// closes and the scope's hooks run.
void quitOnSignals(QApplication &app)
{
    if (::pipe(signalPipe) != 0) return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    velmora::ui::Fonts::beginReadingSystemFonts();
    velmora::registerPlatformFacilities();
#ifndef Q_OS_LINUX
    velmora::platform().notifications = std::make_shared<velmora::TrayNotificationClient>();
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora Lite"));
    QApplication::setOrganizationName(QStringLiteral("VelmoraLite"));
    // Wayland's app id: the installed desktop entry, so the menu's icon and name match the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.velmora.VelmoraLite"));
    quitOnSignals(app);
    // The session bus is connected to on a thread of its own while the window
    // is built (without one, the bus library forks to look for dbus-launch):
    // its first user here, accessibility, would otherwise wait for it.
    std::thread sessionBus = velmora::async::startSideThread([] { QDBusConnection::sessionBus(); });
    velmora::ui::Fonts::ensureLoaded();
    velmora::ui::Theme::apply(app, true);
    // The manager this window may launch, and Qt Network (a module of its own,
    // loaded on a side thread), wait for the first frame.
    velmora::BackendService::holdLaunches();
    velmora::holdHttpTransportLoad(std::chrono::seconds(1));
    velmora::ui::afterFirstFrame([] {
        velmora::BackendService::releaseLaunches();
        velmora::beginLoadingHttpTransport();
    });

    int code = 0;
    {
        velmora::ui::VelmoraLiteApp window;
        window.show();
        code = app.exec();
    }
    sessionBus.join();
    return code;
}
