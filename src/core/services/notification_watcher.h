#pragma once
// The background check behind the desktop alerts. Every interval it fetches the
// dashboard of the last 24 hours and raises an alert when an agent has gone
// stale, when estimated spend has reached the budget, or when the retry rate
// has reached the user's threshold. Each alert is raised once when its
// condition becomes true, and again only after the condition has been false
// at a check in between.
//
// The watcher reads its settings, API client and notification sink through
// small functions, so the cell binds them to the state scope and tests can
// bind them to whatever they like.

#include "models/dashboard.h"
#include "models/notification_settings.h"
#include "services/api_service.h"

#include <QCoroTask>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace velmora {

class NotificationWatcher : public std::enable_shared_from_this<NotificationWatcher> {
public:
    static constexpr std::chrono::milliseconds kInterval{30'000};

    struct Sources {
        // Read at the start of every check; may raise, which ends the check.
        std::function<NotificationSettingsPtr()> settings;
        std::function<ApiServicePtr()> api;
        // Must not raise (NotificationService::show never does).
        std::function<QCoro::Task<void>(int id, QString title, QString body)> show;
    };

    explicit NotificationWatcher(Sources sources, std::chrono::milliseconds interval = kInterval);
    ~NotificationWatcher();
    NotificationWatcher(const NotificationWatcher &) = delete;
    NotificationWatcher &operator=(const NotificationWatcher &) = delete;

    // Starts the periodic timer and runs the first check at once, without
    // waiting for either. A tick does not wait for the previous check.
    void start();
    // Stops the timer; a check already running finishes.
    void stop();
    bool isRunning() const { return m_timer && m_timer->isActive(); }

    // One pass over the rules. Never raises: a failed fetch or a payload that
    // does not parse ends the pass, keeping what the rules had already changed.
    QCoro::Task<void> check();

    // Stable for a key text within and across runs; never negative.
    static int alertId(const QString &key);
    static int staleAgentAlertId(const QString &agentId);
    // Rounded half away from zero, written without a decimal point.
    static QString wholeNumber(double value);

    static QString staleAgentBody(const AgentHealth &agent);
    // Without a budget amount the text names only the share reached.
    static QString budgetBody(double fraction, std::optional<double> budgetUsd);
    static QString retrySpikeBody(double rate, double thresholdPct);

private:
    QCoro::Task<void> checkStaleAgents(AgenticDashboardPtr dashboard);
    QCoro::Task<void> checkBudget(AgenticDashboardPtr dashboard);
    QCoro::Task<void> checkRetrySpike(AgenticDashboardPtr dashboard, double thresholdPct);

    Sources m_sources;
    std::chrono::milliseconds m_interval;
    std::unique_ptr<QTimer> m_timer;

    // Stale agents already alerted and still stale at the last check.
    std::set<QString> m_notifiedStale;
    // Set when the alert is raised (before it is shown, so a refused alert is
    // not retried while its condition lasts); cleared when the condition ends.
    bool m_budgetNotified = false;
    bool m_spikeNotified = false;
};

} // namespace velmora
