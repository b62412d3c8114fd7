#include "models/agent.h"

namespace velmora {

using namespace json;

Agent Agent::fromJson(const Json &object)
{
    const Json &o = requireObject(object, QStringLiteral("agent"));
    (void)requiredText(o, {"id"});
    (void)requiredText(o, {"name"});
    checkText(o, {"developer_email", "developerEmail"});
    checkText(o, {"os_username", "osUsername"});
    checkText(o, {"display_name", "displayName"});
    checkText(o, {"installed_collectors", "installedCollectors"});
    checkText(o, {"last_heartbeat_at", "lastHeartbeatAt"});
    checkText(o, {"created_at", "createdAt"});
    checkText(o, {"hostname"});
    return Agent();
}

} // namespace velmora
