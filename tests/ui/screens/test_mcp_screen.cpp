// The MCP page offscreen against a local HTTP server that plays the manager:
// the rows as the manager describes the server, the copy buttons and their
// clipboard texts, and the error view with its retry.

#include "platform/platform.h"
#include "providers/app_providers.h"
#include "screens/mcp_screen.h"
#include "theme/fonts.h"
#include "widgets/loading_error.h"
#include "widgets/selectable_text.h"

#include "test_http_server.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace velmora;
using namespace velmora::ui;
using velmora::test::Answer;
using velmora::test::TestHttpServer;

namespace {

// Stores whose configuration points at `server`, with auto-start off.
void useServer(const TestHttpServer &server)
{
    auto prefs = std::make_shared<InMemoryPreferencesStore>();
    prefs->setValue(ConfigService::kConfigKey,
                    QStringLiteral(R"({"port": %1, "autoStartBackend": false})").arg(server.port()));
    platform().preferences = prefs;
    platform().secure = std::make_shared<InMemorySecureStore>();
}

QString row(const QWidget &screen, const char *label)
{
    return screen.findChild<SelectableText *>(QStringLiteral("infoValue_") + QLatin1String(label))->text();
}

QString toastText(const QWidget &window)
{
    auto *text = window.findChild<QLabel *>(QStringLiteral("toastText"));
    return text ? text->text() : QString();
}

} // namespace

class TestMcpScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Fonts::ensureLoaded(); }
    void cleanup() { platform() = Platform{}; }

    void showsAndCopiesTheServer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QString>("configJson");

        using Json = nlohmann::ordered_json;
        auto answer = [](const Json &body) { return QByteArray::fromStdString(body.dump()); };
        const std::string json = "{\n  \"mcpServers\": {\"velmora\": {\"command\": \"velmora-lite\"}}\n}";
        QTest::newRow("full") << answer({{"transport", "stdio"}, {"endpointHint", "stdio (spawned by the client)"},
                                         {"command", "/opt/velmora/velmora-lite"}, {"args", {"mcp", "--port", "18081"}},
                                         {"configJson", json}})
                              << "stdio" << "mcp --port 18081" << "/opt/velmora/velmora-lite mcp --port 18081"
                              << QString::fromStdString(json);
        QTest::newRow("no arguments: the command and one space")
            << answer({{"transport", "stdio"}, {"command", "velmora-lite"}, {"args", Json::array()}, {"configJson", "{}"}})
            << "stdio" << "" << "velmora-lite " << "{}";
        QTest::newRow("arguments with spaces joined unquoted")
            << answer({{"command", "node"}, {"args", {"/Program Files/velmora/index.js", "mcp"}}, {"configJson", "x"}})
            << "stdio" << "/Program Files/velmora/index.js mcp" << "node /Program Files/velmora/index.js mcp" << "x";
        QTest::newRow("nothing sent: stdio and empty texts") << answer(Json::object()) << "stdio" << "" << " " << "";
    }

    void showsAndCopiesTheServer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, transport);
        QFETCH(QString, args);
        QFETCH(QString, commandLine);
        QFETCH(QString, configJson);

        TestHttpServer server;
        server.on("GET", "/api/v1/mcp/config", Answer{.body = answer.toStdString()});
        useServer(server);
        state::Scope scope;
        McpScreen screen(scope);
        screen.resize(900, 700);
        screen.show();
        QTRY_VERIFY(screen.findChild<QWidget *>("mcpPage") && screen.findChild<QWidget *>("mcpPage")->isVisible());

        QCOMPARE(row(screen, "Transport"), transport);
        QCOMPARE(row(screen, "Args"), args);
        auto *json = screen.findChild<SelectableText *>("configJson");
        QCOMPARE(json->text(), configJson);

        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(screen.findChild<QPushButton *>("copyCommandButton"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), commandLine);
        QCOMPARE(toastText(screen), QStringLiteral("Copied to clipboard"));

        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(screen.findChild<QPushButton *>("copyJsonButton"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), configJson);
        QCOMPARE(toastText(screen), QStringLiteral("Copied to clipboard"));
    }

    void failedFetchShowsTheErrorAndRetryFetchesAgain()
    {
        TestHttpServer server;
        server.on("GET", "/api/v1/mcp/config", Answer{.status = 503, .body = "{\"error\":\"warming up\"}"});
        useServer(server);
        state::Scope scope;
        McpScreen screen(scope);
        screen.show();
        QTRY_VERIFY(screen.findChild<LoadingError *>());
        auto *error = screen.findChild<LoadingError *>();
        QTRY_VERIFY(error->isVisible());
        QVERIFY2(error->text().startsWith(QStringLiteral("ApiException(503)")), qPrintable(error->text()));
        QVERIFY(error->retryButton());

        server.on("GET", "/api/v1/mcp/config", Answer{.body = "{\"command\":\"velmora-lite\",\"args\":[\"mcp\"]}"});
        QTest::mouseClick(error->retryButton(), Qt::LeftButton);
        QTRY_VERIFY(screen.findChild<QWidget *>("mcpPage") && screen.findChild<QWidget *>("mcpPage")->isVisible());
        QCOMPARE(row(screen, "Command"), QStringLiteral("velmora-lite"));
    }
};

QTEST_MAIN(TestMcpScreen)
#include "test_mcp_screen.moc"
