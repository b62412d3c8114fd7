#include "platform/platform.h"

#include "logging.h"

#include <QStandardPaths>

#include <exception>

namespace velmora {

Platform &platform()
{
    static Platform instance;
    return instance;
}

namespace {

void registerFacility(const char *package, const std::function<void()> &registration)
{
    try {
        registration();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Failed to register %1: %2. The application may not work as expected "
                               "until that plug-in is removed from the build's dependencies.")
                    .arg(QLatin1String(package), QString::fromUtf8(e.what())));
    }
}

} // namespace

void registerPlatformFacilities()
{
    registerFacility("qtkeychain", [] { platform().secure = std::make_shared<KeychainSecureStore>(); });
    registerFacility("qstandardpaths", [] {
        if (QStandardPaths::writableLocation(QStandardPaths::HomeLocation).isEmpty())
            throw std::runtime_error("no home location");
        platform().hostFacts = [] { return HostFacts::current(); };
    });
    registerFacility("qsettings", [] { platform().preferences = std::make_shared<SettingsPreferencesStore>(); });
#if defined(Q_OS_LINUX)
    // Elsewhere the application registers the tray form, which needs widgets.
    registerFacility("qtdbus", [] { platform().notifications = std::make_shared<FreedesktopNotificationClient>(); });
#endif
}

} // namespace velmora
