#include "services/notification_settings_notifier.h"

namespace velmora {

NotificationSettingsPtr NotificationSettingsNotifier::defaults()
{
    static const auto instance = std::make_shared<const NotificationSettings>();
    return instance;
}

NotificationSettingsNotifier::NotificationSettingsNotifier(PreferencesStorePtr store)
    : Notifier(defaults()), m_store(std::move(store))
{
    load();
}

void NotificationSettingsNotifier::load()
{
    try {
        if (!m_store) return;
        const auto text = m_store->value(QLatin1String(kPreferencesKey));
        if (!text) return;
        const json::Json decoded = json::parse(text->toUtf8());
        setState(std::make_shared<const NotificationSettings>(
            NotificationSettings::fromJson(json::requireObject(decoded, QLatin1String(kPreferencesKey)))));
    } catch (...) {
        // Defaults stay in force: a bad stored value must not stop the alerts.
    }
}

} // namespace velmora
