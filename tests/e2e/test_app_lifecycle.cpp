// The application as a user starts it: it launches the manager beside it,
// and SIGTERM or SIGINT ends it cleanly, terminating that child; the admin
// token never shows in its output.

#include "manager_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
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
        QDir().mkpath(home.filePath(".config/VelmoraLite"));
        QFile conf(home.filePath(".config/VelmoraLite/Velmora Lite.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(QStringLiteral("[General]\nvelmora_lite_app_config=\"{\\\"port\\\":%1}\"\n")
                       .arg(ManagerProcess::freePort()).toUtf8());
        conf.close();

        QProcess app;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(appPath(), {});
        QVERIFY(app.waitForStarted());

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
};

QTEST_GUILESS_MAIN(TestAppLifecycle)
#include "test_app_lifecycle.moc"
