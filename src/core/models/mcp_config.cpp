/*
 * Builds a shared, read-only configuration from JSON; its keys have no snake-case alternative,
 * args elements of other types become text, and a missing transport means "stdio".
 */
#include "models/mcp_config.h"

namespace velmora {

using namespace json;

McpConfigPtr McpConfig::fromJson(const Json &object)
{
    const Json &o = requireObject(object, QStringLiteral("mcp config"));
    auto c = std::make_shared<McpConfig>();
    c->m_endpointHint = text(o, {"endpointHint"});
    c->m_command = text(o, {"command"});
    c->m_args = textList(o, {"args"});
    c->m_configJson = text(o, {"configJson"});
    c->m_transport = text(o, {"transport"}, QStringLiteral("stdio"));
    return c;
}

} // namespace velmora
