#pragma once
// The HTTP client of the manager's API under /api/v1/. A thin, stateless object
// bound to one configuration: every call builds its URL and headers from it,
// runs on a connection of its own with its own time-out, and turns an error
// status into ApiException. Calls never retry; the cells and the supervisor do.
//
// A call copies what it needs before it first suspends, so an instance may be
// dropped (a new configuration) while its calls are still in flight.

#include "models/agent.h"
#include "models/app_config.h"
#include "models/collector_config.h"
#include "models/dashboard.h"
#include "models/health_status.h"
#include "models/mcp_config.h"
#include "models/task.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// How long each kind of call may take, the request and the whole answer.
struct ApiTimeouts {
    std::chrono::milliseconds health{5'000};
    std::chrono::milliseconds standard{10'000};
    std::chrono::milliseconds csvExport{30'000};
};

class ApiService {
public:
    using Timeouts = ApiTimeouts;
    static constexpr int kPageSize = 80;
    // What a 401 shows on the calls that read; the writes and the export show the body.
    static QString unauthorizedMessage();

    explicit ApiService(AppConfigPtr config, Timeouts timeouts = {});

    const AppConfigPtr &config() const { return m_config; }
    const Timeouts &timeouts() const { return m_timeouts; }

    QCoro::Task<HealthStatus> health() const;
    // The cells pass filters.forQuery(); the query is filters.toQueryParams().
    QCoro::Task<AgenticDashboardPtr> dashboard(const DashboardFilters &filters) const;
    QCoro::Task<std::vector<Agent>> agents() const;
    QCoro::Task<CollectorStatusPtr> collectors() const;
    QCoro::Task<McpConfigPtr> mcpConfig() const;
    // `page` is zero-based; pages hold kPageSize tasks.
    QCoro::Task<TaskListResponsePtr> tasks(const DashboardFilters &filters, int page) const;
    QCoro::Task<TaskDetailPtr> task(const QString &id) const;
    QCoro::Task<std::optional<double>> getCostBudget() const;
    // No budget removes it. A budget that is not a finite number is refused.
    QCoro::Task<void> setCostBudget(std::optional<double> budget) const;
    QCoro::Task<CollectorConfigs> collectorConfigs() const;
    QCoro::Task<void> saveCollectorConfigs(const CollectorConfigs &configs) const;
    // The whole CSV text, for the filters exactly as given (no window start added).
    QCoro::Task<QString> exportTasksCsv(const DashboardFilters &filters) const;

private:
    AppConfigPtr m_config;
    Timeouts m_timeouts;
};

// Service objects compare by identity only.
using ApiServicePtr = std::shared_ptr<const ApiService>;

namespace http {

// The query in the HTML form encoding (UTF-8, space as '+'), in the given order.
QByteArray formEncode(const QueryParams &params);
// Decodes a response body by the charset of its Content-Type: JSON without a
// charset is UTF-8, anything else without one is Latin-1, and so is a charset
// this platform does not know. When `strict`, bytes that are invalid in the
// charset raise FormatError instead of becoming replacement characters.
QString decodeBody(const QByteArray &body, const QByteArray &contentType, bool strict);

} // namespace http

} // namespace velmora
