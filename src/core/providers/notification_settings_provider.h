#pragma once
// The user's notification settings: the defaults until the stored settings
// have been read, and the defaults for good when they cannot be.

#include "platform/platform.h"
#include "services/notification_settings_notifier.h"
#include "state/provider.h"

namespace velmora {

inline const state::NotifierProvider<NotificationSettingsNotifier> notificationSettingsProvider{
    [](state::Ref) { return std::make_shared<NotificationSettingsNotifier>(platform().preferences); }};

} // namespace velmora
