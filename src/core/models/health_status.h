#pragma once
// The answer of GET /api/v1/health.

#include "models/json_read.h"

#include <QString>

namespace velmora {

class HealthStatus {
public:
    static HealthStatus fromJson(const json::Json &object);

    const QString &status() const { return m_status; }
    bool isOk() const { return m_status == QLatin1String("ok"); }

private:
    QString m_status;
};

} // namespace velmora
