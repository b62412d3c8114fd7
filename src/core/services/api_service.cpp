#include "services/api_service.h"

#include "async/background_work.h"
#include "services/http_transport.h"

#include <QCoroFuture>
#include <QStringDecoder>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <memory>

namespace velmora {

using json::Json;

namespace {

// Which text an error status carries: the fixed 401 message on the calls that
// read, the response text on the writes and the export.
enum class On401 { message, body };

// Everything a request needs, copied out of the service before the call suspends.
struct Call {
    QByteArray method;
    QUrl url;
    QString token;
    std::optional<QByteArray> body;
    std::chrono::milliseconds timeout{};
    On401 on401 = On401::message;
    QString refusal; // when set, the call fails with it before sending anything
};

struct Answer {
    QByteArray body;
    QByteArray contentType;
};

Call makeCall(const AppConfig &config, std::chrono::milliseconds timeout, On401 on401, const QByteArray &path,
              const QueryParams &query = {})
{
    QByteArray text = config.baseUrl().toUtf8() + path;
    if (!query.empty()) text += '?' + http::formEncode(query);
    Call call;
    call.method = "GET";
    call.url = QUrl::fromEncoded(text, QUrl::StrictMode);
    call.token = config.adminToken();
    call.timeout = timeout;
    call.on401 = on401;
    return call;
}

bool hasControlCharacter(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

// One request on a connection of its own (see HttpTransport). Statuses below
// 400 (3xx included; redirects are not followed, so the token never travels
// elsewhere) give the answer.
QCoro::Task<Answer> perform(Call call)
{
    if (!call.refusal.isEmpty()) throw InvalidArgumentError(call.refusal);
    if (!call.url.isValid())
        throw InvalidArgumentError(QStringLiteral("not a valid manager URL: ") + call.url.toString());
    // A token with a line break would smuggle headers into the request.
    if (hasControlCharacter(call.token))
        throw InvalidArgumentError(QStringLiteral("the admin token contains control characters"));

    HttpRequest request;
    request.method = call.method;
    request.url = call.url;
    if (!call.token.isEmpty()) request.headers.emplace_back("Authorization", "Bearer " + call.token.toUtf8());
    request.headers.emplace_back("Accept", "application/json");
    request.headers.emplace_back("Connection", "close");
    if (call.body) request.headers.emplace_back("Content-Type", "application/json");
    request.body = call.body;
    request.timeout = call.timeout;

    HttpTransport *transport = co_await httpTransport();
    const HttpResponse response = co_await transport->send(std::move(request));
    if (response.outcome == HttpResponse::Outcome::timedOut) throw TimeoutError(call.timeout.count());
    if (response.outcome == HttpResponse::Outcome::failed)
        throw ConnectionError(response.error + QStringLiteral(", uri=") + call.url.toString());

    Answer answer{response.body, response.contentType};
    if (response.status >= 400) {
        const QString message = (response.status == 401 && call.on401 == On401::message)
                                    ? ApiService::unauthorizedMessage()
                                    : http::decodeBody(answer.body, answer.contentType, false);
        throw ApiException(message, response.status);
    }
    co_return answer;
}

QCoro::Task<Json> performJson(Call call)
{
    const Answer answer = co_await perform(std::move(call));
    co_return json::parse(http::decodeBody(answer.body, answer.contentType, true).toUtf8());
}

// A GET whose answer is a JSON object parsed by `parse`. Decoding and reading a
// large answer (a task with thousands of timeline events, a busy dashboard) takes
// tens of milliseconds, so it runs on a worker thread and the window keeps
// painting; an error comes back exactly as it was thrown.
template <class T, class Parse>
QCoro::Task<T> getObject(Call call, Parse parse)
{
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    const Answer answer = co_await perform(std::move(call));
    QFuture<Outcome> reading = QtConcurrent::run(async::backgroundWork(), [answer, parse] {
        Outcome outcome;
        try {
            Json value = json::parse(http::decodeBody(answer.body, answer.contentType, true).toUtf8());
            json::requireObject(value, QStringLiteral("response"));
            outcome.value.emplace(parse(std::move(value)));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await reading;
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

QCoro::Task<void> performVoid(Call call) { co_await perform(std::move(call)); }

QCoro::Task<QString> performText(Call call)
{
    const Answer answer = co_await perform(std::move(call));
    co_return http::decodeBody(answer.body, answer.contentType, true);
}

QCoro::Task<std::vector<Agent>> getAgents(Call call)
{
    const Json value = co_await performJson(std::move(call));
    if (!value.is_array())
        throw JsonTypeError(QStringLiteral("response"), QStringLiteral("a list"), json::typeName(value));
    std::vector<Agent> agents;
    agents.reserve(value.size());
    for (const auto &element : value) agents.push_back(Agent::fromJson(element));
    co_return agents;
}

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

void appendFormEncoded(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (char c : text.toUtf8()) {
        if (isUnreserved(c)) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
}

} // namespace

// ---- wire helpers ------------------------------------------------------------------

QByteArray http::formEncode(const QueryParams &params)
{
    QByteArray out;
    for (const auto &[key, value] : params) {
        if (!out.isEmpty()) out += '&';
        appendFormEncoded(out, key);
        out += '=';
        appendFormEncoded(out, value);
    }
    return out;
}

QString http::decodeBody(const QByteArray &body, const QByteArray &contentType, bool strict)
{
    // type/subtype; name=value; charset="x"
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    QByteArray charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const auto eq = part.indexOf('=');
        if (eq > 0 && part.left(eq).trimmed().toLower() == "charset") {
            charset = part.mid(eq + 1).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    if (charset.isEmpty() && mediaType == "application/json") charset = "utf-8";

    QStringDecoder decoder;
    if (!charset.isEmpty()) decoder = QStringDecoder(charset.constData());
    if (!decoder.isValid()) decoder = QStringDecoder(QStringConverter::Latin1);
    QString text = decoder.decode(body);
    if (strict && decoder.hasError())
        throw FormatError(QStringLiteral("the answer is not valid %1 text").arg(QString::fromLatin1(charset)));
    return text;
}

// ---- ApiService ---------------------------------------------------------------------

QString ApiService::unauthorizedMessage()
{
    return QStringLiteral("Unauthorized \u2014 paste admin token in Settings (manager/data/admin-token)");
}

ApiService::ApiService(AppConfigPtr config, Timeouts timeouts)
    : m_config(config ? std::move(config) : AppConfig::defaults()), m_timeouts(timeouts)
{
}

QCoro::Task<HealthStatus> ApiService::health() const
{
    return getObject<HealthStatus>(makeCall(*m_config, m_timeouts.health, On401::message, "/api/v1/health"),
                                   HealthStatus::fromJson);
}

QCoro::Task<AgenticDashboardPtr> ApiService::dashboard(const DashboardFilters &filters) const
{
    return getObject<AgenticDashboardPtr>(makeCall(*m_config, m_timeouts.standard, On401::message,
                                                   "/api/v1/dashboard", filters.toQueryParams()),
                                          AgenticDashboard::fromJson);
}

QCoro::Task<std::vector<Agent>> ApiService::agents() const
{
    return getAgents(makeCall(*m_config, m_timeouts.standard, On401::message, "/api/v1/agents"));
}

QCoro::Task<CollectorStatusPtr> ApiService::collectors() const
{
    return getObject<CollectorStatusPtr>(makeCall(*m_config, m_timeouts.standard, On401::message,
                                                  "/api/v1/collectors"),
                                         CollectorStatus::fromJson);
}

QCoro::Task<McpConfigPtr> ApiService::mcpConfig() const
{
    return getObject<McpConfigPtr>(makeCall(*m_config, m_timeouts.standard, On401::message, "/api/v1/mcp/config"),
                                   McpConfig::fromJson);
}

QCoro::Task<TaskListResponsePtr> ApiService::tasks(const DashboardFilters &filters, int page) const
{
    QueryParams query = filters.toQueryParams();
    query.emplace_back(QStringLiteral("page"), QString::number(page));
    query.emplace_back(QStringLiteral("size"), QString::number(kPageSize));
    return getObject<TaskListResponsePtr>(
        makeCall(*m_config, m_timeouts.standard, On401::message, "/api/v1/tasks", query),
        TaskListResponse::fromJson);
}

QCoro::Task<TaskDetailPtr> ApiService::task(const QString &id) const
{
    // One path segment whatever the id holds: '/', blanks and '#' are encoded.
    return getObject<TaskDetailPtr>(
        makeCall(*m_config, m_timeouts.standard, On401::message, "/api/v1/tasks/" + QUrl::toPercentEncoding(id)),
        TaskDetail::fromJson);
}

QCoro::Task<std::optional<double>> ApiService::getCostBudget() const
{
    return getObject<std::optional<double>>(
        makeCall(*m_config, m_timeouts.standard, On401::message, "/api/v1/settings/budget"),
        [](const Json &o) { return json::optReal(o, {"budgetUsd"}); });
}

QCoro::Task<void> ApiService::setCostBudget(std::optional<double> budget) const
{
    Call call = makeCall(*m_config, m_timeouts.standard, On401::body, "/api/v1/settings/budget");
    call.method = "PUT";
    Json body = Json::object();
    body["budgetUsd"] = budget ? Json(*budget) : Json(nullptr);
    call.body = QByteArray::fromStdString(body.dump());
    // JSON has no NaN or infinity; sending null instead would silently remove the budget.
    if (budget && !std::isfinite(*budget))
        call.refusal = QStringLiteral("the budget must be a finite number, not %1").arg(*budget);
    return performVoid(std::move(call));
}

QCoro::Task<CollectorConfigs> ApiService::collectorConfigs() const
{
    return getObject<CollectorConfigs>(
        makeCall(*m_config, m_timeouts.standard, On401::message, "/api/v1/collectors/config"),
        collectorConfigsFromJson);
}

QCoro::Task<void> ApiService::saveCollectorConfigs(const CollectorConfigs &configs) const
{
    Call call = makeCall(*m_config, m_timeouts.standard, On401::body, "/api/v1/collectors/config");
    call.method = "PUT";
    call.body = QByteArray::fromStdString(collectorConfigsToJson(configs).dump());
    return performVoid(std::move(call));
}

QCoro::Task<QString> ApiService::exportTasksCsv(const DashboardFilters &filters) const
{
    return performText(makeCall(*m_config, m_timeouts.csvExport, On401::body, "/api/v1/tasks/export.csv",
                                filters.toQueryParams()));
}

} // namespace velmora
