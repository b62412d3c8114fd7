#pragma once
// Holds the configuration as the state of appConfigProvider; the only way the
// rest of the application changes it. Every assignment is a new state, and so
// sets off the configuration ripple.

#include "services/config_service.h"
#include "state/cells.h"

#include <memory>

namespace velmora {

using AppConfigState = state::AsyncValue<AppConfigPtr>;

class AppConfigNotifier : public state::Notifier<AppConfigState>,
                          public std::enable_shared_from_this<AppConfigNotifier> {
public:
    explicit AppConfigNotifier(ConfigServicePtr service);

    // Starts loading without waiting for it.
    void start();

    QCoro::Task<void> update(AppConfigPtr config);
    QCoro::Task<void> clearAdminToken();
    QCoro::Task<void> syncAdminTokenFromBackend();

    // The configuration in force; raises the load error while the state is one.
    std::optional<AppConfigPtr> currentValue() const { return state().value(); }

private:
    QCoro::Task<void> load();

    ConfigServicePtr m_service;
};

} // namespace velmora
