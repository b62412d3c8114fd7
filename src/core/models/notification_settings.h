#pragma once
// Which desktop alerts the user wants, and the retry-spike threshold. Stored
// as the JSON text of toJson() under one preferences key.

#include "models/json_read.h"

#include <memory>

namespace velmora {

class NotificationSettings;
// Shared by identity: every new settings object is a new state of its cell.
using NotificationSettingsPtr = std::shared_ptr<const NotificationSettings>;

class NotificationSettings {
public:
    static constexpr bool kDefaultStaleAgentEnabled = true;
    static constexpr bool kDefaultBudgetEnabled = true;
    static constexpr bool kDefaultRetrySpikeEnabled = false;
    static constexpr double kDefaultRetrySpikeThresholdPct = 50.0;

    NotificationSettings() = default;
    NotificationSettings(bool staleAgentEnabled, bool budgetEnabled, bool retrySpikeEnabled,
                         double retrySpikeThresholdPct);

    // A missing or null key takes its default; a value of another type raises
    // JsonTypeError naming the key.
    static NotificationSettings fromJson(const json::Json &object);
    // Exactly the four keys, in this order.
    json::Json toJson() const;

    bool staleAgentEnabled() const { return m_staleAgentEnabled; }
    bool budgetEnabled() const { return m_budgetEnabled; }
    bool retrySpikeEnabled() const { return m_retrySpikeEnabled; }
    // In percent: 50.0 means 50 %.
    double retrySpikeThresholdPct() const { return m_retrySpikeThresholdPct; }
    bool anyEnabled() const { return m_staleAgentEnabled || m_budgetEnabled || m_retrySpikeEnabled; }

    bool operator==(const NotificationSettings &) const = default;

private:
    bool m_staleAgentEnabled = kDefaultStaleAgentEnabled;
    bool m_budgetEnabled = kDefaultBudgetEnabled;
    bool m_retrySpikeEnabled = kDefaultRetrySpikeEnabled;
    double m_retrySpikeThresholdPct = kDefaultRetrySpikeThresholdPct;
};

} // namespace velmora
