#include "services/app_config_notifier.h"

#include "errors.h"
#include "logging.h"

namespace velmora {

AppConfigNotifier::AppConfigNotifier(ConfigServicePtr service)
    : Notifier(AppConfigState::loading()), m_service(std::move(service))
{
}

void AppConfigNotifier::start() { load(); }

QCoro::Task<void> AppConfigNotifier::load()
{
    auto self = shared_from_this();
    try {
        auto config = co_await m_service->load();
        setState(AppConfigState::data(config));
    } catch (...) {
        setState(AppConfigState::error(std::current_exception()));
    }
}

QCoro::Task<void> AppConfigNotifier::update(AppConfigPtr config)
{
    auto self = shared_from_this();
    if (config->adminToken().isEmpty()) {
        if (const auto current = currentValue(); current && !(*current)->adminToken().isEmpty())
            config = config->copyWith((*current)->adminToken());
    }
    co_await m_service->save(config);
    setState(AppConfigState::data(config));
}

QCoro::Task<void> AppConfigNotifier::clearAdminToken()
{
    auto self = shared_from_this();
    co_await m_service->clearAdminToken();
    const auto current = currentValue();
    setState(AppConfigState::data((current ? *current : AppConfig::defaults())->copyWith(QString())));
}

QCoro::Task<void> AppConfigNotifier::syncAdminTokenFromBackend()
{
    auto self = shared_from_this();
    try {
        const auto current = currentValue();
        if (!current) co_return;
        auto synced = co_await m_service->syncAdminTokenFromBackend(*current);
        if (synced->adminToken() != (*current)->adminToken()) setState(AppConfigState::data(synced));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("syncAdminTokenFromBackend failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace velmora
