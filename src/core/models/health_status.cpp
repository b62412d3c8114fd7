/*
 * Reads a health answer into its status text; "service" and "collectors" only have their types
 * checked and are then dropped.
 */
#include "models/health_status.h"

namespace velmora {

using namespace json;

HealthStatus HealthStatus::fromJson(const Json &object)
{
    const Json &o = requireObject(object, QStringLiteral("health"));
    HealthStatus h;
    h.m_status = text(o, {"status"}, QStringLiteral("unknown"));
    checkText(o, {"service"});
    checkBool(o, {"collectors"});
    return h;
}

} // namespace velmora
