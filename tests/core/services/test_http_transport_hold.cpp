// A held load of the HTTP module: requests made meanwhile wait for it without
// starting it, and go out once it is released. (Its own program: the load
// happens once a process.)

#include "services/api_service.h"
#include "services/http_transport.h"

#include "await_task.h"
#include "test_http_server.h"

#include <QTest>

using namespace velmora;
using namespace std::chrono_literals;

class TestHttpTransportHold : public QObject {
    Q_OBJECT

private slots:
    void heldRequestsWaitForTheRelease()
    {
        test::TestHttpServer server;
        server.on("GET", "/api/v1/health", test::Answer{.body = R"({"status":"ok","service":"velmora-lite"})"});
        AppConfig::Changes changes;
        changes.host = QUrl(server.baseUrl()).host();
        changes.port = QUrl(server.baseUrl()).port();
        const ApiService api(AppConfig::defaults()->copyWith(QString(), changes));

        holdHttpTransportLoad(10min);
        auto pending = api.health();
        QTest::qWait(300);
        QVERIFY(server.requests().empty());

        beginLoadingHttpTransport();
        QCOMPARE(test::awaitTask(std::move(pending)).status(), QStringLiteral("ok"));
        QCOMPARE(server.requests().size(), 1u);
    }
};

QTEST_GUILESS_MAIN(TestHttpTransportHold)
#include "test_http_transport_hold.moc"
