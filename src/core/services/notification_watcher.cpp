#include "services/notification_watcher.h"

#include "services/notification_service.h"

#include <QByteArray>

#include <cmath>
#include <cstdint>

namespace velmora {

NotificationWatcher::NotificationWatcher(Sources sources, std::chrono::milliseconds interval)
    : m_sources(std::move(sources)), m_interval(interval)
{
}

NotificationWatcher::~NotificationWatcher() { stop(); }

void NotificationWatcher::start()
{
    if (!m_timer) {
        m_timer = std::make_unique<QTimer>();
        m_timer->setInterval(m_interval);
        QObject::connect(m_timer.get(), &QTimer::timeout, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->check();
        });
    }
    m_timer->start();
    check();
}

void NotificationWatcher::stop()
{
    if (m_timer) m_timer->stop();
}

int NotificationWatcher::alertId(const QString &key)
{
    // FNV-1a over the UTF-8 bytes: the same on every platform and every run,
    // unlike qHash, which is seeded per process.
    std::uint32_t hash = 2166136261u;
    for (const char byte : key.toUtf8()) {
        hash ^= static_cast<std::uint8_t>(byte);
        hash *= 16777619u;
    }
    return static_cast<int>(hash & 0x7fffffffu);
}

int NotificationWatcher::staleAgentAlertId(const QString &agentId)
{
    // Prefixed so that an agent called "budget" does not share the budget
    // alert's bubble.
    return alertId(QStringLiteral("agent:") + agentId);
}

QString NotificationWatcher::wholeNumber(double value)
{
    double rounded = std::round(value); // halves go away from zero
    if (rounded == 0.0) rounded = 0.0;  // no "-0"
    return QString::number(rounded, 'f', 0);
}

QString NotificationWatcher::staleAgentBody(const AgentHealth &agent)
{
    const QString &name = agent.agentName().isEmpty() ? agent.agentId() : agent.agentName();
    return name + QStringLiteral(" has stopped reporting heartbeats.");
}

QString NotificationWatcher::budgetBody(double fraction, std::optional<double> budgetUsd)
{
    const QString share = QStringLiteral("Estimated spend is at ") + wholeNumber(fraction * 100.0);
    if (!budgetUsd) return share + QStringLiteral("% of your budget.");
    return share + QStringLiteral("% of your $") + wholeNumber(*budgetUsd) + QStringLiteral(" budget.");
}

QString NotificationWatcher::retrySpikeBody(double rate, double thresholdPct)
{
    return QStringLiteral("Retry rate over the last 24h is ") + wholeNumber(rate * 100.0) + QStringLiteral("%, over your ") +
           wholeNumber(thresholdPct) + QStringLiteral("% threshold.");
}

QCoro::Task<void> NotificationWatcher::check()
{
    auto self = shared_from_this();
    try {
        const NotificationSettingsPtr settings = m_sources.settings();
        if (!settings || !settings->anyEnabled()) co_return;

        // A constant selection, not the dashboard's: the last 24 hours, no filters.
        const auto selection = DashboardFilters::make(std::nullopt, std::nullopt, std::nullopt, DashboardRange::h24);
        const ApiServicePtr api = m_sources.api();
        const AgenticDashboardPtr dashboard = co_await api->dashboard(*selection->forQuery());

        if (settings->staleAgentEnabled()) co_await checkStaleAgents(dashboard);
        if (settings->budgetEnabled()) co_await checkBudget(dashboard);
        if (settings->retrySpikeEnabled()) co_await checkRetrySpike(dashboard, settings->retrySpikeThresholdPct());
    } catch (...) {
        // The next tick tries again; no alert comes from data we do not have.
    }
}

QCoro::Task<void> NotificationWatcher::checkStaleAgents(AgenticDashboardPtr dashboard)
{
    std::set<QString> staleNow;
    for (const AgentHealth &agent : dashboard->agentHealth()) {
        if (!agent.stale()) continue;
        staleNow.insert(agent.agentId());
        if (!m_notifiedStale.insert(agent.agentId()).second) continue;
        co_await m_sources.show(staleAgentAlertId(agent.agentId()), alert_titles::staleAgent, staleAgentBody(agent));
    }
    // Agents that recovered, or left the list, are alerted again when they next go stale.
    std::erase_if(m_notifiedStale, [&](const QString &id) { return !staleNow.contains(id); });
}

QCoro::Task<void> NotificationWatcher::checkBudget(AgenticDashboardPtr dashboard)
{
    const std::optional<double> fraction = dashboard->budgetUsedFraction();
    if (!fraction) co_return;
    if (*fraction < 1.0) {
        m_budgetNotified = false;
        co_return;
    }
    if (m_budgetNotified) co_return;
    m_budgetNotified = true;
    co_await m_sources.show(alertId(QStringLiteral("budget")), alert_titles::budget,
                            budgetBody(*fraction, dashboard->budgetUsd()));
}

QCoro::Task<void> NotificationWatcher::checkRetrySpike(AgenticDashboardPtr dashboard, double thresholdPct)
{
    const double rate = dashboard->retryRate();
    if (!(rate >= thresholdPct / 100.0)) {
        m_spikeNotified = false;
        co_return;
    }
    if (m_spikeNotified) co_return;
    m_spikeNotified = true;
    co_await m_sources.show(alertId(QStringLiteral("retrySpike")), alert_titles::retrySpike,
                            retrySpikeBody(rate, thresholdPct));
}

} // namespace velmora
