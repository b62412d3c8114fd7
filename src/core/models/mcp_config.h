#pragma once
// How an MCP client can launch the manager's MCP server.

#include "models/json_read.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace velmora {

class McpConfig {
public:
    static std::shared_ptr<const McpConfig> fromJson(const json::Json &object);

    const QString &endpointHint() const { return m_endpointHint; }
    const QString &command() const { return m_command; }
    const QStringList &args() const { return m_args; }
    // A ready-made JSON configuration text, shown and copied as it stands.
    const QString &configJson() const { return m_configJson; }
    const QString &transport() const { return m_transport; }

private:
    QString m_endpointHint;
    QString m_command;
    QStringList m_args;
    QString m_configJson;
    QString m_transport;
};
using McpConfigPtr = std::shared_ptr<const McpConfig>;

} // namespace velmora
