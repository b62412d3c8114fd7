#pragma once
// Every state cell of the application's data side, in one place to read the
// graph. Each cell says what it watches.

#include "platform/platform.h"
#include "services/app_config_notifier.h"
#include "services/config_service.h"
#include "state/provider.h"

namespace velmora {

// A new ConfigService over the registered platform stores (an in-memory
// stand-in for a store that failed to register).
inline const state::Provider<ConfigServicePtr> configServiceProvider{[](state::Ref) {
    auto &p = platform();
    PreferencesStorePtr preferences = p.preferences ? p.preferences : std::make_shared<InMemoryPreferencesStore>();
    SecureStorePtr secure = p.secure ? p.secure : std::make_shared<InMemorySecureStore>();
    return std::make_shared<ConfigService>(preferences, secure, AppPaths(p.hostFacts()));
}};

// The configuration; loading until the stores have been read.
inline const state::NotifierProvider<AppConfigNotifier> appConfigProvider{[](state::Ref ref) {
    auto notifier = std::make_shared<AppConfigNotifier>(ref.watch(configServiceProvider));
    notifier->start();
    return notifier;
}};

} // namespace velmora
