/*
 * Converts the alert settings to and from JSON. toJson() writes the same four keys that fromJson()
 * looks up, so a key renamed in one must be renamed in the other, or the stored value is ignored
 * and the default returns.
 */
#include "models/notification_settings.h"

namespace velmora {

using namespace json;

NotificationSettings::NotificationSettings(bool staleAgentEnabled, bool budgetEnabled, bool retrySpikeEnabled,
                                           double retrySpikeThresholdPct)
    : m_staleAgentEnabled(staleAgentEnabled), m_budgetEnabled(budgetEnabled), m_retrySpikeEnabled(retrySpikeEnabled),
      m_retrySpikeThresholdPct(retrySpikeThresholdPct)
{
}

NotificationSettings NotificationSettings::fromJson(const Json &object)
{
    // Without this check a list or a number would pass as an object without keys, and the readers
    // would return the defaults instead of an error.
    requireObject(object, QStringLiteral("notification settings"));
    return NotificationSettings(boolean(object, {"staleAgentEnabled"}, kDefaultStaleAgentEnabled),
                                boolean(object, {"budgetEnabled"}, kDefaultBudgetEnabled),
                                boolean(object, {"retrySpikeEnabled"}, kDefaultRetrySpikeEnabled),
                                real(object, {"retrySpikeThresholdPct"}, kDefaultRetrySpikeThresholdPct));
}

Json NotificationSettings::toJson() const
{
    Json out = Json::object();
    out["staleAgentEnabled"] = m_staleAgentEnabled;
    out["budgetEnabled"] = m_budgetEnabled;
    out["retrySpikeEnabled"] = m_retrySpikeEnabled;
    out["retrySpikeThresholdPct"] = m_retrySpikeThresholdPct;
    return out;
}

} // namespace velmora
