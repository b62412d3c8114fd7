#include "services/notification_service.h"

#include "platform/platform.h"

namespace velmora {

NotificationService &NotificationService::instance()
{
    // Never destroyed: the client may hold a bus connection that must not be
    // torn down after the application object is gone.
    static auto *service = new NotificationService(platform().notifications);
    return *service;
}

NotificationService::NotificationService(NotificationClientPtr client) : m_client(std::move(client)) {}

QCoro::Task<void> NotificationService::init()
{
    if (m_initialized) co_return;
    if (auto client = m_client) {
        try {
            co_await client->initialize();
        } catch (...) {
            // No notifications this run; the application works without them.
        }
    }
    m_initialized = true;
}

QCoro::Task<void> NotificationService::show(int id, QString title, QString body)
{
    try {
        if (!m_initialized) co_await init();
        auto client = m_client;
        if (!client) co_return;
        co_await client->show(id, std::move(title), std::move(body));
    } catch (...) {
        // A refused notification is not worth more than the alert itself.
    }
}

} // namespace velmora
