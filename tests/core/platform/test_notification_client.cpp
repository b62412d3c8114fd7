// Desktop notifications over a real session bus: the freedesktop client and
// NotificationService against a notification server of the test's own, which
// sees the calls exactly as a desktop would. Run inside dbus-run-session.

#include "errors.h"
#include "platform/notification_client.h"
#include "services/notification_service.h"

#include "await_task.h"
#include "notification_test_server.h"

#include <QTest>

using namespace velmora;
using namespace std::chrono_literals;
using test::awaitTask;
using test::TestNotificationServer;

namespace {

std::shared_ptr<FreedesktopNotificationClient> makeClient(std::chrono::milliseconds timeout = 5s)
{
    return std::make_shared<FreedesktopNotificationClient>(
        QDBusConnection::sessionBus(),
        FreedesktopNotificationClient::Options{.icon = QStringLiteral("file:///opt/velmora/velmora-logo.png"),
                                               .callTimeout = timeout});
}

} // namespace

class TestNotificationClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run inside dbus-run-session");
    }

    void notificationArrivesAsSent()
    {
        TestNotificationServer server;
        QVERIFY(server.registerOnBus());
        auto client = makeClient();
        awaitTask(client->initialize());
        awaitTask(client->show(7, QStringLiteral("Budget reached"), QStringLiteral("Estimated spend is at 100%.")));

        QCOMPARE(server.notifications.size(), 1u);
        const auto &n = server.notifications.front();
        QCOMPARE(n.appName, QStringLiteral("Velmora Lite"));
        QCOMPARE(n.icon, QStringLiteral("file:///opt/velmora/velmora-logo.png"));
        QCOMPARE(n.summary, QStringLiteral("Budget reached"));
        QCOMPARE(n.body, QStringLiteral("Estimated spend is at 100%."));
        QCOMPARE(n.replacesId, 0u);
        QCOMPARE(n.expireTimeout, -1);
        // Servers reject an urgency of any type but a byte.
        const QVariant urgency = n.hints.value(QStringLiteral("urgency"));
        QCOMPARE(urgency.metaType(), QMetaType::fromType<uchar>());
        QCOMPARE(urgency.value<uchar>(), uchar(1));
    }

    // A repeated alert replaces its own earlier bubble, by the id the server
    // gave it, and leaves the bubbles of other alerts alone.
    void repeatedAlertReplacesItsBubble()
    {
        TestNotificationServer server;
        QVERIFY(server.registerOnBus());
        auto client = makeClient();
        for (const int id : {7, 7, 8, 7, 8})
            awaitTask(client->show(id, QStringLiteral("t"), QString::number(id)));

        QCOMPARE(server.notifications.size(), 5u);
        const uint first7 = server.notifications[0].returnedId;
        const uint first8 = server.notifications[2].returnedId;
        QVERIFY(first7 != first8);
        QCOMPARE(server.notifications[0].replacesId, 0u);
        QCOMPARE(server.notifications[1].replacesId, first7);
        QCOMPARE(server.notifications[2].replacesId, 0u);
        QCOMPARE(server.notifications[3].replacesId, first7);
        QCOMPARE(server.notifications[4].replacesId, first8);
    }

    // Agent names come from telemetry: they must reach the bubble as text,
    // never as markup, whatever the server makes of markup.
    void bodyIsNeverMarkup_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<bool>("initialize");
        QTest::addColumn<QString>("expected");
        const QString escaped = QStringLiteral("&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&lt;/a&gt; stopped.");
        const QString plain = QStringLiteral("<a href=\"x\">Tom & Jerry</a> stopped.");
        QTest::newRow("server reads markup") << QStringList{"body", "body-markup"} << true << escaped;
        QTest::newRow("server shows plain text") << QStringList{"body"} << true << plain;
        QTest::newRow("capabilities unknown") << QStringList{"body"} << false << escaped;
    }
    void bodyIsNeverMarkup()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(bool, initialize);
        QFETCH(QString, expected);
        TestNotificationServer server(capabilities);
        QVERIFY(server.registerOnBus());
        auto client = makeClient();
        if (initialize) awaitTask(client->initialize());
        awaitTask(client->show(1, QStringLiteral("t"), QStringLiteral("<a href=\"x\">Tom & Jerry</a> stopped.")));
        QCOMPARE(server.notifications.size(), 1u);
        QCOMPARE(server.notifications.front().body, expected);
    }

    // The client reports failures; the service is what swallows them.
    void clientRaisesWhatTheBusReports_data()
    {
        QTest::addColumn<bool>("serverPresent");
        QTest::addColumn<int>("mode");
        QTest::newRow("no notification server") << false << int(TestNotificationServer::Mode::answer);
        QTest::newRow("server refuses") << true << int(TestNotificationServer::Mode::refuse);
        QTest::newRow("server never answers") << true << int(TestNotificationServer::Mode::neverAnswer);
    }
    void clientRaisesWhatTheBusReports()
    {
        QFETCH(bool, serverPresent);
        QFETCH(int, mode);
        TestNotificationServer server;
        server.mode = TestNotificationServer::Mode(mode);
        if (serverPresent) QVERIFY(server.registerOnBus());
        auto client = makeClient(300ms);
        QVERIFY_THROWS_EXCEPTION(Error, awaitTask(client->show(1, QStringLiteral("t"), QStringLiteral("b"))));
        if (!serverPresent) QVERIFY_THROWS_EXCEPTION(Error, awaitTask(client->initialize()));
    }

    void serviceInitialisesOnce()
    {
        TestNotificationServer server;
        QVERIFY(server.registerOnBus());
        NotificationService service(makeClient());
        QVERIFY(!service.isInitialized());
        awaitTask(service.init());
        awaitTask(service.init());
        awaitTask(service.show(1, QStringLiteral("t"), QStringLiteral("b")));
        QVERIFY(service.isInitialized());
        QCOMPARE(server.calls, (QStringList{"GetCapabilities", "Notify"}));
    }

    void showBeforeInitInitialisesFirst()
    {
        TestNotificationServer server;
        QVERIFY(server.registerOnBus());
        NotificationService service(makeClient());
        awaitTask(service.show(1, QStringLiteral("t"), QStringLiteral("b")));
        awaitTask(service.show(2, QStringLiteral("t"), QStringLiteral("b")));
        QCOMPARE(server.calls, (QStringList{"GetCapabilities", "Notify", "Notify"}));
    }

    // No server at start: the failed initialisation counts as done. A server
    // that appears later gets the notifications without a second one.
    void failedInitIsNotRetried()
    {
        TestNotificationServer server;
        NotificationService service(makeClient());
        awaitTask(service.init());
        QVERIFY(service.isInitialized());

        QVERIFY(server.registerOnBus());
        awaitTask(service.show(1, QStringLiteral("t"), QStringLiteral("b")));
        QCOMPARE(server.calls, QStringList{"Notify"});
        QCOMPARE(server.notifications.size(), 1u);
    }

    void serviceSwallowsEveryFailure_data() { clientRaisesWhatTheBusReports_data(); }
    void serviceSwallowsEveryFailure()
    {
        QFETCH(bool, serverPresent);
        QFETCH(int, mode);
        TestNotificationServer server;
        server.mode = TestNotificationServer::Mode(mode);
        if (serverPresent) QVERIFY(server.registerOnBus());
        NotificationService service(makeClient(300ms));
        awaitTask(service.show(1, QStringLiteral("t"), QStringLiteral("first")));
        // The next alert still goes out once the server takes it again.
        server.mode = TestNotificationServer::Mode::answer;
        if (!serverPresent) QVERIFY(server.registerOnBus());
        awaitTask(service.show(2, QStringLiteral("t"), QStringLiteral("second")));
        QCOMPARE(server.notifications.size(), 1u);
        QCOMPARE(server.notifications.front().body, QStringLiteral("second"));
    }

    // Without a registered facility every notification is dropped quietly.
    void serviceWithoutClient()
    {
        NotificationService service(nullptr);
        awaitTask(service.show(1, QStringLiteral("t"), QStringLiteral("b")));
        QVERIFY(service.isInitialized());
    }
};

QTEST_GUILESS_MAIN(TestNotificationClient)
#include "test_notification_client.moc"
