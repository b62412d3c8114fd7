#pragma once
// Holds the notification settings as the state of notificationSettingsProvider.
// It starts with the defaults and replaces them with the stored settings; a
// stored text that cannot be read leaves the defaults in force, silently. The
// application never writes the settings.

#include "models/notification_settings.h"
#include "platform/preferences_store.h"
#include "state/cells.h"

namespace velmora {

class NotificationSettingsNotifier : public state::Notifier<NotificationSettingsPtr> {
public:
    static constexpr const char *kPreferencesKey = "velmora_lite_notification_settings";

    // Loads at once: the preferences store answers synchronously, so the
    // stored settings are in force from the first read. No store: defaults.
    explicit NotificationSettingsNotifier(PreferencesStorePtr store);

    static NotificationSettingsPtr defaults();

private:
    void load();

    PreferencesStorePtr m_store;
};

} // namespace velmora
