// Killing the manager with SIGKILL in the middle of a large ingest must lose
// nothing that it acknowledged and leave no half-written batch behind.

#include "http_client.h"
#include "manager_process.h"

#include <sqlite3.h>

#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>

using namespace velmora::testing;

class TestManagerCrash : public QObject {
    Q_OBJECT

private slots:
    void killDuringIngestKeepsAcknowledgedBatches()
    {
        constexpr int kBatchSize = 2000;
        QTemporaryDir dir;
        const QString dataDir = dir.path() + "/data";
        ManagerProcess manager(dataDir);
        QVERIFY2(manager.start(), qPrintable(manager.output()));
        const std::string token = manager.adminToken().toStdString();
        const int port = manager.port();

        std::mutex mutex;
        std::vector<int> acknowledged;
        std::atomic<bool> stop{false};
        Answer refused; // the answer that stopped the writer
        std::thread writer([&] {
            ManagerClient client(port, token);
            for (int n = 0; !stop.load(); ++n) {
                const std::string task = "crash:" + std::to_string(n);
                Json batch = Json::array();
                for (int i = 0; i < kBatchSize; ++i)
                    batch.push_back(makeEvent(task + "/" + std::to_string(i), task, "CRASHTOOL",
                                          i % 7 == 0 ? "TEST_FAIL" : "TOKEN_USAGE", 3600 - i % 3600,
                                          {{"model", "gpt-5"}, {"inputTokens", 100}, {"outputTokens", 10},
                                           {"payload", {{"n", i}, {"note", "crash test"}}}}));
                const Answer a = client.postEvents(batch);
                std::lock_guard lock(mutex);
                if (a.status != 200) { // the manager is gone
                    refused = a;
                    return;
                }
                acknowledged.push_back(n);
            }
        });

        // Let a few batches land, then kill it while the next ones are in flight.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000) {
            {
                std::lock_guard lock(mutex);
                if (acknowledged.size() >= 5) break;
            }
            QThread::msleep(20);
        }
        QThread::msleep(150);
        manager.kill();
        stop = true;
        writer.join();
        QVERIFY2(acknowledged.size() >= 5,
                 qPrintable(QStringLiteral("the ingest was too slow to test anything: %1 batches stored, then status %2 %3\n%4")
                                .arg(acknowledged.size())
                                .arg(refused.status)
                                .arg(QString::fromStdString(refused.body), manager.output())));

        // The file opens and is consistent.
        {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open_v2(qPrintable(manager.dbPath()), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            sqlite3_stmt *st = nullptr;
            QCOMPARE(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
            QCOMPARE(sqlite3_step(st), SQLITE_ROW);
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))), QByteArray("ok"));
            sqlite3_finalize(st);
            sqlite3_close(db);
        }

        ManagerProcess again(dataDir);
        QVERIFY2(again.start(), qPrintable(again.output()));
        ManagerClient client(again.port(), token);
        for (int n : acknowledged) {
            const Answer a = client.get("/api/v1/tasks/" + pathSegment("crash:" + std::to_string(n)));
            QCOMPARE(a.status, 200);
            QCOMPARE(a.json()["event_count"].get<int>(), kBatchSize);
        }
        // Whatever else made it in is whole: a batch is all or nothing.
        const Json page = client.get("/api/v1/tasks?sourceTool=CRASHTOOL&size=500").json();
        QVERIFY(page["totalCount"].get<size_t>() >= acknowledged.size());
        QVERIFY(page["totalCount"].get<size_t>() <= acknowledged.size() + 1);
        for (const auto &t : page["items"]) QCOMPARE(t["event_count"].get<int>(), kBatchSize);

        // And ingest works on after the crash.
        QCOMPARE(client.postEvents(Json::array({makeEvent("after-crash", "crash:after", "CRASHTOOL", "EDIT", 1)})).status, 200);
        QVERIFY(again.stop());
    }
};

QTEST_GUILESS_MAIN(TestManagerCrash)
#include "test_manager_crash.moc"
