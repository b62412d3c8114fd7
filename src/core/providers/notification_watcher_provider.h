#pragma once
// The notification watcher as a cell without a value: watching it starts the
// periodic check, and disposing it (the scope's end) stops the timer. It
// watches nothing, so it is never recomputed; each check reads the settings
// and the API client in force at that moment.

#include "providers/app_providers.h"
#include "providers/notification_settings_provider.h"
#include "services/notification_service.h"
#include "services/notification_watcher.h"

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <variant>

namespace velmora {

// The period of the watcher made by the cell; tests shorten it before the
// cell is first watched.
inline std::chrono::milliseconds notificationWatchInterval = NotificationWatcher::kInterval;

inline const state::Provider<std::monostate> notificationWatcherProvider{[](state::Ref ref) {
    QPointer<state::Scope> guard(&ref.scope());
    auto scope = [guard]() -> state::Scope & {
        if (!guard || guard->isDisposed()) throw state::ScopeDisposedError();
        return *guard;
    };
    auto watcher = std::make_shared<NotificationWatcher>(
        NotificationWatcher::Sources{
            .settings = [scope] { return scope().read(notificationSettingsProvider); },
            .api = [scope] { return scope().read(apiServiceProvider); },
            .show = [](int id, QString title, QString body) {
                return NotificationService::instance().show(id, std::move(title), std::move(body));
            },
        },
        notificationWatchInterval);
    // Started from the event loop: at start-up the first check (the settings,
    // a client, a request) then runs while the window waits to be shown
    // rather than before its first frame.
    auto stopped = std::make_shared<bool>(false);
    QTimer::singleShot(0, [watcher, stopped] {
        if (!*stopped) watcher->start();
    });
    ref.onDispose([watcher, stopped] {
        *stopped = true;
        watcher->stop();
    });
    return std::monostate{};
}};

} // namespace velmora
