// ApiService against a real HTTP server on a loopback port: what arrives there
// (method, raw path, query order, headers, body bytes, connections) and how
// statuses, charsets, delays and refused connections come back.

#include "services/api_service.h"
#include "services/http_transport.h"

#include "await_task.h"
#include "test_http_server.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <set>

using namespace velmora;
using test::Answer;
using test::awaitTask;
using test::TestHttpServer;

namespace {

using namespace std::chrono_literals;

// Runs one call and shows its result as text, so every endpoint fits one table.
using Call = std::function<QString(const ApiService &)>;

QString show(const std::optional<double> &v) { return v ? QString::number(*v) : QStringLiteral("none"); }

DashboardFiltersPtr richFilters()
{
    return DashboardFilters::make(QStringLiteral("CLAUDE_CODE"), QStringLiteral("agent 1&2"),
                                  QStringLiteral("gpt-4o+mini/é"), DashboardRange::d7,
                                  QStringLiteral("2026-01-05T09:30:00.123456Z"));
}

const QHash<QString, Call> &calls()
{
    static const QHash<QString, Call> map{
        {"health", [](auto &api) { return awaitTask(api.health()).status(); }},
        {"dashboard",
         [](auto &api) { return QString::number(awaitTask(api.dashboard(*richFilters()))->taskCount()); }},
        {"agents", [](auto &api) { return QString::number(awaitTask(api.agents()).size()); }},
        {"collectors", [](auto &api) { return awaitTask(api.collectors())->collectors().join(','); }},
        {"mcpConfig", [](auto &api) { return awaitTask(api.mcpConfig())->command(); }},
        {"tasks",
         [](auto &api) { return QString::number(awaitTask(api.tasks(*DashboardFilters::initial(), 0))->totalCount()); }},
        {"tasks with filters",
         [](auto &api) {
             const auto filters = DashboardFilters::initial()->copyWith({.sourceTool = "CURSOR"});
             return QString::number(awaitTask(api.tasks(*filters, 3))->totalCount());
         }},
        {"task", [](auto &api) { return awaitTask(api.task(QStringLiteral("cursor:a/b c#d?e%f")))->id(); }},
        {"getCostBudget", [](auto &api) { return show(awaitTask(api.getCostBudget())); }},
        {"setCostBudget none",
         [](auto &api) {
             awaitTask(api.setCostBudget(std::nullopt));
             return QStringLiteral("done");
         }},
        {"setCostBudget 12.5",
         [](auto &api) {
             awaitTask(api.setCostBudget(12.5));
             return QStringLiteral("done");
         }},
        {"collectorConfigs",
         [](auto &api) {
             QStringList out;
             for (const auto &[key, config] : awaitTask(api.collectorConfigs()))
                 out << key + QLatin1Char('=') + config.filePattern() + QLatin1Char('|') + config.format();
             return out.join(',');
         }},
        {"saveCollectorConfigs",
         [](auto &api) {
             const CollectorConfigs configs{{"WARP", CollectorConfig("*.log", "plaintext")},
                                            {"CURSOR", CollectorConfig(QStringLiteral("é*.json"), "jsonl")}};
             awaitTask(api.saveCollectorConfigs(configs));
             return QStringLiteral("done");
         }},
        {"exportTasksCsv",
         [](auto &api) {
             const auto filters = DashboardFilters::initial()->copyWith({.model = "m 1"});
             return awaitTask(api.exportTasksCsv(*filters));
         }},
    };
    return map;
}

// The manager's answers for a happy path.
void serveManager(TestHttpServer &server)
{
    server.on("GET", "/api/v1/health", Answer{.body = R"({"status":"ok","service":"velmora-lite"})"});
    server.on("GET", "/api/v1/dashboard", Answer{.body = R"({"taskCount":7})"});
    server.on("GET", "/api/v1/agents", Answer{.body = R"([{"id":"a","name":"n"},{"id":"b","name":"m"}])"});
    server.on("GET", "/api/v1/collectors", Answer{.body = R"({"running":true,"collectors":["CURSOR","WARP"]})"});
    server.on("GET", "/api/v1/mcp/config", Answer{.body = R"({"command":"velmora-lite"})"});
    server.on("GET", "/api/v1/tasks", Answer{.body = R"({"items":[],"totalCount":240})"});
    server.on("GET", "/api/v1/tasks/cursor%3Aa%2Fb%20c%23d%3Fe%25f", Answer{.body = R"({"id":"cursor:a/b c#d?e%f"})"});
    server.on("GET", "/api/v1/settings/budget", Answer{.body = R"({"budgetUsd":12})"});
    server.on("PUT", "/api/v1/settings/budget", Answer{.body = R"({"ok":true})"});
    server.on("GET", "/api/v1/collectors/config",
              Answer{.body = R"({"CURSOR":{"filePattern":"*.json"},"AIDER":5,"WARP":{"format":"plaintext"}})"});
    server.on("PUT", "/api/v1/collectors/config", Answer{.body = "{}"});
    server.on("GET", "/api/v1/tasks/export.csv", Answer{.body = "id,title\n1,a\n", .contentType = "text/csv"});
}

ApiService serviceFor(const TestHttpServer &server, const QString &token = QStringLiteral("tok-123"),
                      ApiTimeouts timeouts = {})
{
    const QUrl url(server.baseUrl());
    AppConfig::Changes changes;
    changes.host = url.host();
    changes.port = url.port();
    return ApiService(AppConfig::defaults()->copyWith(token, changes), timeouts);
}

} // namespace

class TestApiService : public QObject {
    Q_OBJECT

private slots:
    void eachCallSendsItsRequest_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");

        auto row = [](const char *call, const char *result, const char *method, const char *target,
                      const char *body = "") {
            QTest::newRow(call) << QString::fromLatin1(call) << QString::fromUtf8(result) << QByteArray(method)
                                << QByteArray(target) << QByteArray(body);
        };
        row("health", "ok", "GET", "/api/v1/health");
        row("dashboard", "7", "GET",
            "/api/v1/dashboard?from=2026-01-05T09%3A30%3A00.123456Z&sourceTool=CLAUDE_CODE&agentId=agent+1%262"
            "&model=gpt-4o%2Bmini%2F%C3%A9");
        row("agents", "2", "GET", "/api/v1/agents");
        row("collectors", "CURSOR,WARP", "GET", "/api/v1/collectors");
        row("mcpConfig", "velmora-lite", "GET", "/api/v1/mcp/config");
        row("tasks", "240", "GET", "/api/v1/tasks?page=0&size=80");
        row("tasks with filters", "240", "GET", "/api/v1/tasks?sourceTool=CURSOR&page=3&size=80");
        row("task", "cursor:a/b c#d?e%f", "GET", "/api/v1/tasks/cursor%3Aa%2Fb%20c%23d%3Fe%25f");
        row("getCostBudget", "12", "GET", "/api/v1/settings/budget");
        row("setCostBudget none", "done", "PUT", "/api/v1/settings/budget", R"({"budgetUsd":null})");
        row("setCostBudget 12.5", "done", "PUT", "/api/v1/settings/budget", R"({"budgetUsd":12.5})");
        row("collectorConfigs", "CURSOR=*.json|jsonl,AIDER=*.jsonl|jsonl,WARP=*.jsonl|plaintext", "GET",
            "/api/v1/collectors/config");
        row("saveCollectorConfigs", "done", "PUT", "/api/v1/collectors/config",
            "{\"WARP\":{\"filePattern\":\"*.log\",\"format\":\"plaintext\"},"
            "\"CURSOR\":{\"filePattern\":\"\xc3\xa9*.json\",\"format\":\"jsonl\"}}");
        row("exportTasksCsv", "id,title\n1,a\n", "GET", "/api/v1/tasks/export.csv?model=m+1");
    }

    void eachCallSendsItsRequest()
    {
        QFETCH(QString, call);
        QFETCH(QString, result);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);

        TestHttpServer server;
        serveManager(server);
        QCOMPARE(calls()[call](serviceFor(server)), result);

        const auto requests = server.requests();
        QCOMPARE(requests.size(), 1u);
        const auto &r = requests[0];
        QCOMPARE(QByteArray::fromStdString(r.method), method);
        QCOMPARE(QByteArray::fromStdString(r.target), target);
        QCOMPARE(QByteArray::fromStdString(r.body), body);
        QCOMPARE(r.headerCount("Authorization"), 1u);
        QCOMPARE(r.header("Authorization"), std::string("Bearer tok-123"));
        QCOMPARE(r.headerCount("Accept"), 1u);
        QCOMPARE(r.header("Accept"), std::string("application/json"));
        if (method == "PUT") {
            QCOMPARE(r.headerCount("Content-Type"), 1u);
            QCOMPARE(r.header("Content-Type"), std::string("application/json"));
        } else {
            QVERIFY(!r.hasHeader("Content-Type"));
        }
    }

    void noAuthorizationWithoutToken()
    {
        TestHttpServer server;
        serveManager(server);
        awaitTask(serviceFor(server, QString()).agents());
        awaitTask(serviceFor(server, QString()).setCostBudget(1));
        for (const auto &r : server.requests()) {
            QVERIFY(!r.hasHeader("Authorization"));
            QCOMPARE(r.header("Accept"), std::string("application/json"));
        }
    }

    void refusedBeforeSending_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<double>("budget");
        QTest::addColumn<QString>("error");
        QTest::newRow("token with a line break") << "tok\r\nX-Injected: 1" << 1.0 << "control characters";
        QTest::newRow("budget not a number") << "tok" << qQNaN() << "finite number";
        QTest::newRow("budget infinite") << "tok" << qInf() << "finite number";
    }

    void refusedBeforeSending()
    {
        QFETCH(QString, token);
        QFETCH(double, budget);
        QFETCH(QString, error);
        TestHttpServer server;
        serveManager(server);
        try {
            awaitTask(serviceFor(server, token).setCostBudget(budget));
            QFAIL("the call went through");
        } catch (const InvalidArgumentError &e) {
            QVERIFY2(e.text().contains(error), qPrintable(e.text()));
        }
        QVERIFY(server.requests().empty());
    }

    void errorStatusText_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");

        const QString unauthorized = QStringLiteral("ApiException(401): ") + ApiService::unauthorizedMessage();
        const char *reads[] = {"health", "dashboard", "agents", "collectors", "mcpConfig", "tasks", "task",
                               "getCostBudget", "collectorConfigs"};
        for (const char *call : reads)
            QTest::newRow(qPrintable(QStringLiteral("401 %1").arg(call))) << call << 401 << unauthorized;
        const char *writes[] = {"setCostBudget none", "saveCollectorConfigs", "exportTasksCsv"};
        for (const char *call : writes)
            QTest::newRow(qPrintable(QStringLiteral("401 %1").arg(call)))
                << call << 401 << QStringLiteral("ApiException(401): missing bearer token — é");
        QTest::newRow("403 on a read carries the body")
            << "agents" << 403 << QStringLiteral("ApiException(403): missing bearer token — é");
        QTest::newRow("500") << "dashboard" << 500 << QStringLiteral("ApiException(500): missing bearer token — é");
        QTest::newRow("400 on a write") << "saveCollectorConfigs" << 400
                                        << QStringLiteral("ApiException(400): missing bearer token — é");
    }

    void errorStatusText()
    {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(QString, expected);
        TestHttpServer server;
        for (const char *method : {"GET", "PUT"})
            for (const char *path : {"/api/v1/health", "/api/v1/dashboard", "/api/v1/agents", "/api/v1/collectors",
                                     "/api/v1/mcp/config", "/api/v1/tasks", "/api/v1/tasks/cursor%3Aa%2Fb%20c%23d%3Fe%25f",
                                     "/api/v1/settings/budget", "/api/v1/collectors/config",
                                     "/api/v1/tasks/export.csv"})
                server.on(method, path,
                          Answer{.status = status,
                                 .body = "missing bearer token \xe2\x80\x94 \xc3\xa9",
                                 .contentType = "text/plain; charset=utf-8"});
        try {
            calls()[call](serviceFor(server));
            QFAIL("the call succeeded");
        } catch (const ApiException &e) {
            QCOMPARE(e.statusCode(), status);
            QCOMPARE(e.text(), expected);
        }
    }

    void responseText_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");

        QTest::newRow("CSV without charset is Latin-1, a character per byte")
            << QByteArray("text/csv") << QByteArray("caf\xe9,\xc3\xa9\n") << QStringLiteral("café,Ã©\n");
        QTest::newRow("no Content-Type at all is Latin-1") << QByteArray() << QByteArray("\xe9") << QStringLiteral("é");
        QTest::newRow("charset given") << QByteArray("text/csv; charset=utf-8") << QByteArray("caf\xc3\xa9")
                                       << QStringLiteral("café");
        QTest::newRow("quoted charset, any case") << QByteArray("text/csv;Charset=\"UTF-8\"") << QByteArray("\xc3\xa9")
                                                  << QStringLiteral("é");
        QTest::newRow("JSON type without charset is UTF-8") << QByteArray("application/json")
                                                            << QByteArray("caf\xc3\xa9") << QStringLiteral("café");
        QTest::newRow("unknown charset falls back to Latin-1") << QByteArray("text/csv; charset=x-no-such")
                                                               << QByteArray("\xe9") << QStringLiteral("é");
    }

    void responseText()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        TestHttpServer server;
        server.on("GET", "/api/v1/tasks/export.csv",
                  Answer{.body = body.toStdString(), .contentType = contentType.toStdString()});
        QCOMPARE(awaitTask(serviceFor(server).exportTasksCsv(*DashboardFilters::initial())), text);
    }

    void jsonAnswers_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome"); // the call's result, or the error's type and a part of its text

        auto row = [](const char *name, const char *call, const char *contentType, const QByteArray &body,
                      const char *outcome, int status = 200) {
            QTest::newRow(name) << QString::fromLatin1(call) << QByteArray(contentType) << body << status
                                << QString::fromUtf8(outcome);
        };
        row("budget absent", "getCostBudget", "application/json", "{}", "none");
        row("budget integer", "getCostBudget", "application/json", R"({"budgetUsd": 12})", "12");
        row("budget null", "getCostBudget", "application/json", R"({"budgetUsd": null})", "none");
        row("budget text", "getCostBudget", "application/json", R"({"budgetUsd": "12"})", "JsonTypeError 'budgetUsd'");
        row("UTF-8 JSON", "mcpConfig", "application/json", "{\"command\": \"caf\\u00e9 \u2713\"}", "café ✓");
        row("Latin-1 JSON", "mcpConfig", "application/json; charset=iso-8859-1", "{\"command\": \"caf\xe9\"}",
            "café");
        row("invalid UTF-8", "mcpConfig", "application/json", "{\"command\": \"caf\xe9\"}", "FormatError");
        row("not JSON", "health", "application/json", "<html>", "FormatError");
        row("empty body", "health", "application/json", "", "FormatError");
        row("array for an object", "dashboard", "application/json", "[]", "JsonTypeError 'response'");
        row("object for a list", "agents", "application/json", "{}", "JsonTypeError 'response'");
        row("list element not an object", "agents", "application/json", R"([{"id":"a","name":"n"}, 3])",
            "JsonTypeError 'agent'");
        row("wrong field type", "dashboard", "application/json", R"({"taskCount": 3.0})", "JsonTypeError 'taskCount'");
        row("task not JSON", "task", "application/json", R"({"id": "t", "timeline": [{)", "FormatError");
        row("task event field of a wrong type", "task", "application/json",
            R"({"id": "t", "timeline": [{"payload": {}}, {"eventType": ["EDIT"]}]})", "JsonTypeError 'eventType'");
        row("3xx is a success, not followed", "getCostBudget", "application/json", R"({"budgetUsd": 3})", "3", 302);
    }

    void jsonAnswers()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, outcome);
        TestHttpServer server;
        serveManager(server);
        const std::string path = call == "getCostBudget" ? "/api/v1/settings/budget"
                                 : call == "mcpConfig"   ? "/api/v1/mcp/config"
                                 : call == "health"      ? "/api/v1/health"
                                 : call == "dashboard"   ? "/api/v1/dashboard"
                                 : call == "task"        ? "/api/v1/tasks/cursor%3Aa%2Fb%20c%23d%3Fe%25f"
                                                         : "/api/v1/agents";
        server.on("GET", path,
                  Answer{.status = status,
                         .body = body.toStdString(),
                         .contentType = contentType.toStdString(),
                         .headers = {{"Location", "/elsewhere"}}});
        QString actual;
        try {
            actual = calls()[call](serviceFor(server));
        } catch (const JsonTypeError &e) {
            actual = QStringLiteral("JsonTypeError ") + e.text();
        } catch (const FormatError &) {
            actual = QStringLiteral("FormatError");
        }
        const QStringList parts = outcome.split(QLatin1Char(' '));
        if (parts.size() == 2 && parts[0] == QLatin1String("JsonTypeError"))
            QVERIFY2(actual.startsWith(parts[0]) && actual.contains(parts[1]), qPrintable(actual));
        else
            QCOMPARE(actual, outcome);
        QCOMPARE(server.requests().size(), 1u);
    }

    void timeOutUsesTheCallsLimit_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<ApiTimeouts>("timeouts");
        QTest::addColumn<QString>("text");

        QTest::newRow("health") << "health" << ApiTimeouts{.health = 150ms, .standard = 20s, .csvExport = 20s}
                                << "TimeoutException after 0:00:00.150000: Future not completed";
        QTest::newRow("standard") << "agents" << ApiTimeouts{.health = 20s, .standard = 250ms, .csvExport = 20s}
                                  << "TimeoutException after 0:00:00.250000: Future not completed";
        QTest::newRow("a write") << "setCostBudget none"
                                 << ApiTimeouts{.health = 20s, .standard = 200ms, .csvExport = 20s}
                                 << "TimeoutException after 0:00:00.200000: Future not completed";
        QTest::newRow("CSV") << "exportTasksCsv" << ApiTimeouts{.health = 20s, .standard = 20s, .csvExport = 300ms}
                             << "TimeoutException after 0:00:00.300000: Future not completed";
    }

    void timeOutUsesTheCallsLimit()
    {
        QFETCH(QString, call);
        QFETCH(ApiTimeouts, timeouts);
        QFETCH(QString, text);
        TestHttpServer server;
        for (const char *method : {"GET", "PUT"})
            for (const char *path : {"/api/v1/health", "/api/v1/agents", "/api/v1/settings/budget",
                                     "/api/v1/tasks/export.csv"})
                server.on(method, path, Answer{.body = "{}", .delay = 30s});
        try {
            calls()[call](serviceFor(server, QStringLiteral("tok"), timeouts));
            QFAIL("the call finished");
        } catch (const TimeoutError &e) {
            QCOMPARE(e.text(), text);
        }
        // The server's late answer reaches nobody; stopping it ends the delay.
    }

    void defaultLimits()
    {
        // The lengths a user waits: a slow health check gives up sooner than data calls.
        const ApiTimeouts limits = ApiService(AppConfig::defaults()).timeouts();
        QCOMPARE(limits.health, 5s);
        QCOMPARE(limits.standard, 10s);
        QCOMPARE(limits.csvExport, 30s);
        QCOMPARE(TimeoutError(5000).text(), QStringLiteral("TimeoutException after 0:00:05.000000: Future not completed"));
    }

    void connectionRefused()
    {
        int port = 0;
        {
            TestHttpServer server;
            port = server.port();
        }
        AppConfig::Changes changes;
        changes.port = port;
        auto config = AppConfig::defaults()->copyWith(QString(), changes);
        try {
            awaitTask(ApiService(config).health());
            QFAIL("the call succeeded");
        } catch (const ConnectionError &e) {
            QVERIFY2(e.text().contains(QLatin1String("refused")), qPrintable(e.text()));
            QVERIFY2(e.text().contains(QStringLiteral("uri=http://127.0.0.1:%1/api/v1/health").arg(port)),
                     qPrintable(e.text()));
        }
    }

    // The transport's module is looked for beside the program, one folder up
    // (these tests), and where it is installed; when it cannot be had, the
    // error says where it was looked for or why it did not load.
    void httpModuleIsFoundOrExplained()
    {
        const QStringList forTests = httpModuleCandidates(QStringLiteral("/opt/v/bin/tests"));
        QCOMPARE(forTests.value(0), QStringLiteral("/opt/v/bin/tests/libvelmora_http.so"));
        QCOMPARE(forTests.value(1), QStringLiteral("/opt/v/bin/libvelmora_http.so"));
        QCOMPARE(httpModuleCandidates(QStringLiteral("/usr/bin")).value(2),
                 QStringLiteral("/usr/lib/velmora-lite/modules/libvelmora_http.so"));

        const HttpModule missing = loadHttpModule({QStringLiteral("/nonexistent/libvelmora_http.so")});
        QVERIFY(!missing.transport);
        QVERIFY2(missing.error.contains(QLatin1String("not found")) &&
                     missing.error.contains(QLatin1String("/nonexistent/libvelmora_http.so")),
                 qPrintable(missing.error));

        QTemporaryDir dir;
        const QString notAModule = dir.filePath(QStringLiteral("libvelmora_http.so"));
        QFile file(notAModule);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a shared object");
        file.close();
        const HttpModule broken = loadHttpModule({notAModule});
        QVERIFY(!broken.transport);
        QVERIFY2(broken.error.contains(QLatin1String("could not be loaded")), qPrintable(broken.error));

        QVERIFY(loadHttpModule(httpModuleCandidates(QCoreApplication::applicationDirPath())).transport);
    }

    void everyCallHasItsOwnConnection()
    {
        TestHttpServer server;
        serveManager(server);
        const ApiService api = serviceFor(server);
        awaitTask(api.health());
        awaitTask(api.agents());
        // Two at once, on one service.
        auto first = api.dashboard(*DashboardFilters::initial());
        auto second = api.mcpConfig();
        awaitTask(std::move(first));
        awaitTask(std::move(second));

        std::set<int> ports;
        for (const auto &r : server.requests()) {
            ports.insert(r.remotePort);
            QCOMPARE(r.header("Connection"), std::string("close"));
        }
        QCOMPARE(ports.size(), 4u);
    }

    void callOutlivesItsService()
    {
        TestHttpServer server;
        server.on("GET", "/api/v1/agents", Answer{.body = R"([{"id":"a","name":"n"}])", .delay = 100ms});
        auto api = std::make_shared<ApiService>(serviceFor(server));
        auto pending = api->agents();
        api.reset(); // a new configuration replaced the service
        QCOMPARE(awaitTask(std::move(pending)).size(), 1u);
    }
};

QTEST_GUILESS_MAIN(TestApiService)
#include "test_api_service.moc"
