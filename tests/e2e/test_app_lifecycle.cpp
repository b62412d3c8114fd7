// The application as a user starts it: it launches the manager beside it,
// and SIGTERM or SIGINT ends it cleanly, terminating that child; the admin
// token never shows in its output. With a manager already serving its port (a
// user service) it uses that one, starts none of its own and leaves it running.

#include "manager_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QSet>
#include <QTest>

#include <csignal>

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

// Whether `pid` holds an established TCP connection to 127.0.0.1:`port`.
bool connectedTo(qint64 pid, quint16 port)
{
    QSet<QByteArray> sockets;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget().contains("socket:[")) sockets << fd.symLinkTarget().section('[', 1).chopped(1).toLatin1();
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly)) return false;
    const QByteArray remote = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : tcp.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 9 && f[2] == remote && f[3] == "01" && sockets.contains(f[9])) return true;
    }
    return false;
}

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
        QTemporaryDir home;
        storeAppConfig(home, service.port(), service.dataDir());
        QProcess app;
        startApp(app, home);

        // Its requests come and go within milliseconds: look every few of
        // them rather than at QTRY's pace, and one seen is enough.
        bool attached = false;
        QElapsedTimer waited;
        waited.start();
        while (!attached && waited.elapsed() < 40000) {
            attached = connectedTo(app.processId(), service.port());
            if (!attached) QTest::qWait(2);
        }
        QVERIFY2(attached, "no connection to the running manager seen within 40 s");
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
