// The application as a user starts it: it launches the manager beside it,
// and SIGTERM or SIGINT ends it cleanly, terminating that child; the admin
// token never shows in its output. With a manager already serving its port (a
// user service) it uses that one, starts none of its own and leaves it running.

#include "manager_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <memory>
#include <utility>

using velmora::testing::ManagerProcess;

namespace {

QString appPath() { return QDir(qEnvironmentVariable("VELMORA_BIN_DIR")).filePath("velmora-lite-app"); }

// Children of `pid` whose command is the manager.
QList<qint64> managerChildrenOf(qint64 pid)
{
    QList<qint64> out;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 child = entry.toLongLong(&ok);
        if (!ok) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const auto close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid && text.contains("(velmora-lite)")) out << child;
    }
    return out;
}

bool alive(qint64 pid) { return ::kill(pid_t(pid), 0) == 0; }

// A loopback relay in front of a manager that counts the connections that
// carry a request: the application's requests last milliseconds, too short
// to be caught reliably by looking at its sockets from outside.
class CountingRelay : public QTcpServer {
public:
    explicit CountingRelay(quint16 target) : m_target(target) { listen(QHostAddress::LocalHost); }
    int requests() const { return m_requests; }

protected:
    void incomingConnection(qintptr fd) override
    {
        auto *client = new QTcpSocket(this);
        client->setSocketDescriptor(fd);
        auto *upstream = new QTcpSocket(this);
        upstream->connectToHost(QHostAddress::LocalHost, m_target);
        auto counted = std::make_shared<bool>(false);
        connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream, counted] {
            if (!std::exchange(*counted, true)) ++m_requests;
            upstream->write(client->readAll());
        });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    }

private:
    quint16 m_target;
    int m_requests = 0;
};

// The application's stored settings in a private home: the manager's port and,
// when given, its data directory.
void storeAppConfig(const QTemporaryDir &home, quint16 port, const QString &dataDir = {})
{
    QDir().mkpath(home.filePath(".config/VelmoraLite"));
    QFile conf(home.filePath(".config/VelmoraLite/Velmora Lite.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    const QString data = dataDir.isEmpty() ? QString() : QStringLiteral(",\\\"dataDir\\\":\\\"%1\\\"").arg(dataDir);
    conf.write(QStringLiteral("[General]\nvelmora_lite_app_config=\"{\\\"port\\\":%1%2}\"\n").arg(port).arg(data).toUtf8());
}

void startApp(QProcess &app, const QTemporaryDir &home)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(appPath(), {});
    QVERIFY(app.waitForStarted());
}

} // namespace

class TestAppLifecycle : public QObject {
    Q_OBJECT

private slots:
    void quitSignalStopsTheLaunchedManager_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void quitSignalStopsTheLaunchedManager()
    {
        QFETCH(int, signal);
        QTemporaryDir home;
        storeAppConfig(home, ManagerProcess::freePort());
        QProcess app;
        startApp(app, home);

        QList<qint64> children;
        QTRY_VERIFY_WITH_TIMEOUT(!(children = managerChildrenOf(app.processId())).isEmpty(), 20000);
        const QString tokenFile = home.filePath("VelmoraLite/data/admin-token");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tokenFile), 20000);
        QTest::qWait(1500); // let the token sync and the restart it causes settle

        children = managerChildrenOf(app.processId());
        ::kill(pid_t(app.processId()), signal);
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        for (qint64 child : children) QTRY_VERIFY_WITH_TIMEOUT(!alive(child), 10000);

        QFile token(tokenFile);
        QVERIFY(token.open(QIODevice::ReadOnly));
        const QByteArray secret = token.readAll().trimmed();
        QVERIFY(!secret.isEmpty());
        QVERIFY(!app.readAll().contains(secret));
    }

    void attachesToARunningManagerAndLeavesIt()
    {
        ManagerProcess service; // as the user service runs it
        QVERIFY2(service.start(), qPrintable(service.output()));
        CountingRelay relay(service.port());
        QVERIFY(relay.isListening());
        QTemporaryDir home;
        storeAppConfig(home, relay.serverPort(), service.dataDir());
        QProcess app;
        startApp(app, home);

        QTRY_VERIFY2_WITH_TIMEOUT(relay.requests() > 0, "no request to the running manager within 40 s", 40000);
        QTest::qWait(1500); // time enough to have launched a child, had it wanted one
        QVERIFY(managerChildrenOf(app.processId()).isEmpty());

        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY(service.isRunning());
    }
};

QTEST_GUILESS_MAIN(TestAppLifecycle)
#include "test_app_lifecycle.moc"
