#pragma once
// The platform facilities the application is given at start: the preferences
// store, the secure store, desktop notifications and the host facts (standard
// directories, environment). main registers the real ones; tests register
// in-memory forms.

#include "paths/app_paths.h"
#include "platform/notification_client.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"

#include <functional>

namespace velmora {

struct Platform {
    PreferencesStorePtr preferences;
    SecureStorePtr secure;
    // Desktop notifications; nothing registered means alerts are dropped.
    NotificationClientPtr notifications;
    std::function<HostFacts()> hostFacts = [] { return HostFacts::current(); };
};

// The facilities in force for this process.
Platform &platform();

// Registers the real facilities one by one. A facility that fails to register
// prints a line and is left out; start-up goes on.
void registerPlatformFacilities();

} // namespace velmora
