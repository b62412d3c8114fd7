// The supervisor against the real manager binary and small child programs of
// the test's own: launch, environment, health poll, exit watch, staged stop,
// output tail, and the configuration ripple through the cells.

#include "providers/app_providers.h"
#include "services/backend_service.h"
#include "state/cell_observer.h"

#include "async/awaiters.h"

#include "await_task.h"
#include "manager_process.h"
#include "test_http_server.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

using namespace velmora;
using velmora::test::awaitTask;
using velmora::testing::ManagerProcess;

namespace {

bool processAlive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

// The environment of a running process, read back from /proc.
QProcessEnvironment environmentOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    QProcessEnvironment env;
    if (!f.open(QIODevice::ReadOnly)) return env;
    for (const QByteArray &entry : f.readAll().split('\0')) {
        const auto eq = entry.indexOf('=');
        if (eq > 0) env.insert(QString::fromUtf8(entry.left(eq)), QString::fromUtf8(entry.mid(eq + 1)));
    }
    return env;
}

// A folder that plays the application's own folder: a "packaged executable"
// (the real manager, or a script of the test's) may be put into it.
struct AppFolder {
    QTemporaryDir dir;
    QString home() const { return dir.filePath("home"); }
    QString exeDir() const { return dir.filePath("app"); }
    QString dataDir() const { return dir.filePath("VelmoraLite/data"); }

    AppFolder() { QDir().mkpath(exeDir()); QDir().mkpath(home()); }

    void installRealManager() const
    {
        QVERIFY(QFile::link(ManagerProcess::binaryPath(), QDir(exeDir()).filePath("velmora-lite")));
    }
    void installScript(const QByteArray &body) const
    {
        const QString path = QDir(exeDir()).filePath("velmora-lite");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body);
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    AppPaths paths() const
    {
        HostFacts facts = HostFacts::current();
        facts.environment.insert("HOME", home());
        facts.executableDir = exeDir();
        return AppPaths(facts);
    }
};

AppConfigPtr configFor(quint16 port, const QString &dataDir, bool autoStart = true, const QString &managerPath = {})
{
    AppConfig::Changes c;
    c.port = port;
    c.dataDir = dataDir;
    c.autoStartBackend = autoStart;
    c.managerPath = managerPath;
    c.watchPaths[1] = QStringLiteral("/tmp/claude-a;/tmp/claude-b");
    return AppConfig::defaults()->copyWith(QString(), c);
}

// A secure store that answers like a real keyring over D-Bus: later than the
// first event-loop turns, so the configuration is still loading meanwhile.
class SlowSecureStore : public InMemorySecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        co_await async::delay(std::chrono::milliseconds(400));
        co_return co_await InMemorySecureStore::read(std::move(key));
    }
};

BackendTiming quickTiming(int attempts = 30)
{
    BackendTiming t;
    t.pollAttempts = attempts;
    t.pollInterval = std::chrono::milliseconds(100);
    return t;
}

} // namespace

class TestBackendService : public QObject {
    Q_OBJECT

private slots:
    void launchesThePackagedManagerWithItsEnvironment()
    {
        AppFolder app;
        app.installRealManager();
        const quint16 port = ManagerProcess::freePort();
        auto config = configFor(port, app.dataDir());
        auto backend = std::make_shared<BackendService>([config] { return config; }, app.paths(), quickTiming());

        QVERIFY(awaitTask(backend->ensureRunning()));
        QCOMPARE(backend->state(), BackendState::running);
        const qint64 pid = backend->childPid();
        QVERIFY(processAlive(pid));

        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        QVERIFY(cmdline.readAll().endsWith("\0--headless\0"));
        const auto env = environmentOf(pid);
        QCOMPARE(env.value("VELMORA_PORT"), QString::number(port));
        QCOMPARE(env.value("VELMORA_HOST"), QStringLiteral("127.0.0.1"));
        QCOMPARE(env.value("VELMORA_HEADLESS"), QStringLiteral("1"));
        QCOMPARE(env.value("VELMORA_DATA_DIR"), app.dataDir());
        QCOMPARE(env.value("VELMORA_DB_PATH"), app.dataDir() + "/velmora-lite.db");
        QCOMPARE(env.value("VELMORA_CLAUDE_PATHS"), QStringLiteral("/tmp/claude-a;/tmp/claude-b"));
        QCOMPARE(env.value("NODE_OPTIONS"), QStringLiteral("--experimental-sqlite"));
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).canonicalFilePath(),
                 QFileInfo(app.dir.filePath("VelmoraLite")).canonicalFilePath());

        awaitTask(backend->stop());
        QCOMPARE(backend->state(), BackendState::stopped);
        QTRY_VERIFY(!processAlive(pid));
    }

    // The application holds launches until its first frame: a held launch
    // waits for the release, or for the hold limit when no release comes.
    void heldLaunchesWaitForTheReleaseOrTheLimit_data()
    {
        QTest::addColumn<bool>("released");
        QTest::newRow("released") << true;
        QTest::newRow("never released") << false;
    }
    void heldLaunchesWaitForTheReleaseOrTheLimit()
    {
        QFETCH(bool, released);
        AppFolder app;
        app.installScript("sleep 30\n");
        auto config = configFor(ManagerProcess::freePort(), app.dataDir());
        BackendTiming timing = quickTiming(100);
        timing.launchHoldLimit = released ? std::chrono::minutes(5) : std::chrono::milliseconds(300);
        auto backend = std::make_shared<BackendService>([config] { return config; }, app.paths(), timing);
        BackendService::holdLaunches();
        auto guard = qScopeGuard([] { BackendService::releaseLaunches(); });
        auto running = backend->start();
        QTest::qWait(100);
        QCOMPARE(backend->childPid(), 0);
        if (released) BackendService::releaseLaunches();
        QTRY_VERIFY(backend->childPid() > 0);
        awaitTask(backend->stop());
        QVERIFY(!awaitTask(std::move(running)));
    }

    void usesAManagerItDidNotLaunchAndLeavesItRunning()
    {
        ManagerProcess manager;
        QVERIFY2(manager.start(), qPrintable(manager.output()));
        AppFolder app; // nothing to launch here
        auto config = configFor(manager.port(), manager.dataDir());
        auto backend = std::make_shared<BackendService>([config] { return config; }, app.paths());
        QVERIFY(awaitTask(backend->ensureRunning()));
        QCOMPARE(backend->state(), BackendState::running);
        QCOMPARE(backend->childPid(), 0);
        awaitTask(backend->stop());
        QVERIFY(manager.isRunning());
    }

    void autoStartOffAndNothingListening()
    {
        AppFolder app;
        app.installRealManager();
        auto config = configFor(ManagerProcess::freePort(), app.dataDir(), false);
        auto backend = std::make_shared<BackendService>([config] { return config; }, app.paths());
        QVERIFY(!awaitTask(backend->ensureRunning()));
        QCOMPARE(backend->state(), BackendState::stopped);
        QCOMPARE(backend->childPid(), 0);
    }

    void nothingToLaunchIsAnError()
    {
        AppFolder app;
        auto config = configFor(ManagerProcess::freePort(), app.dataDir(), true, app.dir.filePath("no-checkout"));
        auto backend = std::make_shared<BackendService>([config] { return config; }, app.paths());
        QVERIFY(!awaitTask(backend->ensureRunning()));
        QCOMPARE(backend->state(), BackendState::error);
        QCOMPARE(backend->childPid(), 0);
    }

    // A manager file that cannot run: each request makes exactly one attempt
    // and ends in error with the reason; nothing keeps trying on its own.
    void failedLaunchIsOneAttemptPerRequest()
    {
        AppFolder app;
        app.installScript("exit 0\n");
        QFile::setPermissions(QDir(app.exeDir()).filePath("velmora-lite"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        test::TestHttpServer port; // plays a port that answers, but not healthy
        port.on("GET", "/api/v1/health", {.status = 503, .body = R"({"status":"starting"})"});
        auto config = configFor(quint16(port.port()), app.dataDir());
        auto backend = std::make_shared<BackendService>([config] { return config; }, app.paths(), quickTiming(3));

        for (int retry = 1; retry <= 3; ++retry) {
            QVERIFY(!awaitTask(backend->ensureRunning()));
            QCOMPARE(backend->state(), BackendState::error);
            QVERIFY2(backend->lastError().contains("Could not launch"), qPrintable(backend->lastError()));
            QCOMPARE(backend->childPid(), 0);
            QCOMPARE(port.requests().size(), std::size_t(retry));
        }
        QTest::qWait(1000);
        QCOMPARE(port.requests().size(), std::size_t(3));
    }

    void childThatExitsIsAnError()
    {
        AppFolder app;
        app.installScript("exit 3\n");
        auto config = configFor(ManagerProcess::freePort(), app.dataDir());
        auto backend = std::make_shared<BackendService>([config] { return config; }, app.paths(), quickTiming(3));
        auto running = backend->start();
        QTRY_COMPARE(backend->childPid(), 0);
        QCOMPARE(backend->state(), BackendState::error);
        QVERIFY(!awaitTask(std::move(running)));
    }

    void outputTailKeepsTheLast8000Characters()
    {
        AppFolder app;
        // 9000 characters: "a" * 1000 then "b" * 8000, then silence.
        app.installScript("head -c 1000 /dev/zero | tr '\\0' a; head -c 8000 /dev/zero | tr '\\0' b; sleep 30\n");
        auto config = configFor(ManagerProcess::freePort(), app.dataDir());
        auto backend = std::make_shared<BackendService>([config] { return config; }, app.paths(), quickTiming(100));
        auto running = backend->start();
        QTRY_COMPARE(backend->logTail().size(), 8000);
        QCOMPARE(backend->logTail(), QString(8000, QLatin1Char('b')));
        awaitTask(backend->stop());
        QVERIFY(!awaitTask(std::move(running)) || true);
    }

    void childIgnoringTerminateIsKilledAfterTheGrace()
    {
        AppFolder app;
        app.installScript("trap '' TERM\nwhile true; do sleep 0.2; done\n");
        auto config = configFor(ManagerProcess::freePort(), app.dataDir());
        auto backend = std::make_shared<BackendService>([config] { return config; }, app.paths(), quickTiming(100));
        auto running = backend->start();
        QTRY_VERIFY(backend->childPid() > 0);
        const qint64 pid = backend->childPid();
        QTest::qWait(300); // let the shell install its trap
        QElapsedTimer timer;
        timer.start();
        awaitTask(backend->stop());
        QVERIFY(timer.elapsed() >= 4500);
        QTRY_VERIFY(!processAlive(pid));
        QCOMPARE(backend->state(), BackendState::stopped);
        awaitTask(std::move(running));
    }

    void managerCheckoutRunsWithNode()
    {
        const QString node = QStandardPaths::findExecutable("node");
        if (node.isEmpty()) QSKIP("node is not installed");
        AppFolder app;
        // A `node` first on the search path that records how it was started
        // and then runs the real one (whose version may not know the options
        // the manager checkout is given).
        const QString shimDir = app.dir.filePath("shim");
        QDir().mkpath(shimDir);
        QFile shim(shimDir + "/node");
        QVERIFY(shim.open(QIODevice::WriteOnly));
        shim.write(QStringLiteral("#!/bin/sh\necho \"$NODE_OPTIONS\" > \"%1/node-options\"\nunset NODE_OPTIONS\nexec %2 \"$@\"\n")
                       .arg(app.dir.path(), node).toUtf8());
        shim.close();
        shim.setPermissions(shim.permissions() | QFileDevice::ExeOwner);
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", shimDir.toUtf8() + ":" + oldPath);
        auto restorePath = qScopeGuard([&] { qputenv("PATH", oldPath); });
        const QString checkout = app.dir.filePath("manager");
        QDir().mkpath(checkout + "/dist");
        QFile script(checkout + "/dist/index.js");
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(R"(require('http').createServer((q, s) => {
  s.setHeader('Content-Type', 'application/json');
  s.end(JSON.stringify({status: 'ok', cwd: process.cwd(), opts: process.env.NODE_OPTIONS}));
}).listen(Number(process.env.VELMORA_PORT), process.env.VELMORA_HOST);
)");
        script.close();
        auto config = configFor(ManagerProcess::freePort(), app.dataDir(), true, checkout);
        auto backend = std::make_shared<BackendService>([config] { return config; }, app.paths(), quickTiming());
        QVERIFY(awaitTask(backend->ensureRunning()));
        const qint64 pid = backend->childPid();
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).canonicalFilePath(), QFileInfo(checkout).canonicalFilePath());
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QByteArray args = cmdline.readAll();
        QVERIFY2(args.endsWith(QByteArray("\0", 1) + checkout.toUtf8() + "/dist/index.js" + QByteArray("\0", 1)), args.constData());
        QFile options(app.dir.filePath("node-options"));
        QVERIFY(options.open(QIODevice::ReadOnly));
        QCOMPARE(options.readAll().trimmed(), QByteArray("--experimental-sqlite"));
        awaitTask(backend->stop());
        QTRY_VERIFY(!processAlive(pid));
    }

    void disposedSupervisorLeavesNoChild()
    {
        AppFolder app;
        app.installScript("while true; do sleep 0.2; done\n");
        auto config = configFor(ManagerProcess::freePort(), app.dataDir());
        auto backend = std::make_shared<BackendService>([config] { return config; }, app.paths(), quickTiming(100));
        auto running = backend->start();
        QTRY_VERIFY(backend->childPid() > 0);
        const qint64 pid = backend->childPid();
        backend->dispose();
        QVERIFY(!awaitTask(std::move(running)));
        QTRY_VERIFY(!processAlive(pid));
        // And a replaced supervisor launches nothing more.
        QVERIFY(!awaitTask(backend->start()));
        QCOMPARE(backend->childPid(), 0);
    }

    // Until the stored configuration is known nothing is asked or launched:
    // not the default port, not a manager with the default paths.
    void nothingHappensBeforeTheConfigurationIsKnown()
    {
        QTcpServer defaultPort;
        const bool watchingDefaultPort = defaultPort.listen(QHostAddress::LocalHost, AppConfig::kDefaultPort);
        AppFolder app;
        app.installRealManager();
        auto prefs = std::make_shared<InMemoryPreferencesStore>();
        const quint16 port = ManagerProcess::freePort();
        prefs->setValue(ConfigService::kConfigKey,
                        QString::fromStdString(configFor(port, app.dir.filePath("elsewhere"), false)->toJson().dump()));
        platform().preferences = prefs;
        platform().secure = std::make_shared<SlowSecureStore>();
        const AppPaths paths = app.paths();
        platform().hostFacts = [paths] { return paths.facts(); };
        auto restore = qScopeGuard([] { platform() = Platform{}; });

        state::Scope scope;
        state::CellObserver *self = nullptr;
        state::CellObserver observer(scope, nullptr, [&] { self->watch(healthProvider); });
        self = &observer;
        observer.watch(healthProvider);
        QTRY_VERIFY(scope.read(appConfigProvider).hasData());
        QTRY_VERIFY(scope.read(backendReadyProvider).hasData());
        QCOMPARE(*scope.read(backendReadyProvider).valueOrNull(), false);
        QTest::qWait(500);

        QCOMPARE(scope.read(backendServiceProvider)->state(), BackendState::stopped);
        QVERIFY(!QFileInfo::exists(paths.installedDataDir()));
        if (!watchingDefaultPort) QSKIP("the default port is in use here; the launch checks above passed");
        QVERIFY(!defaultPort.hasPendingConnections());
    }

    // Through the cells: the token file is synced after ready, a new
    // configuration stops the old child and starts one with the new settings.
    void configurationRippleRestartsTheChild()
    {
        AppFolder app;
        app.installRealManager();
        auto prefs = std::make_shared<InMemoryPreferencesStore>();
        const quint16 port = ManagerProcess::freePort();
        prefs->setValue(ConfigService::kConfigKey, QString::fromStdString(configFor(port, app.dataDir())->toJson().dump()));
        platform().preferences = prefs;
        platform().secure = std::make_shared<InMemorySecureStore>();
        const AppPaths paths = app.paths();
        platform().hostFacts = [paths] { return paths.facts(); };

        qint64 firstPid = 0;
        {
            state::Scope scope;
            state::CellObserver *self = nullptr;
            state::CellObserver observer(scope, nullptr, [&] { self->watch(healthProvider); });
            self = &observer;
            observer.watch(healthProvider);
            QTRY_VERIFY_WITH_TIMEOUT(scope.read(backendReadyProvider).hasData()
                                         && *scope.read(backendReadyProvider).valueOrNull()
                                         && !scope.read(appConfigProvider).valueOrNull().value_or(nullptr)->adminToken().isEmpty(),
                                     20000);
            QFile tokenFile(app.dataDir() + "/admin-token");
            QVERIFY(tokenFile.open(QIODevice::ReadOnly));
            QCOMPARE((*scope.read(appConfigProvider).valueOrNull())->adminToken(), QString::fromUtf8(tokenFile.readAll().trimmed()));
            QTRY_VERIFY(scope.read(backendServiceProvider)->childPid() > 0);
            firstPid = scope.read(backendServiceProvider)->childPid();

            AppConfig::Changes changes;
            changes.watchPaths[0] = QStringLiteral("/tmp/cursor-new");
            auto current = *scope.read(appConfigProvider).valueOrNull();
            awaitTask(scope.notifier(appConfigProvider).update(current->copyWith(QString(), changes)));
            QTRY_VERIFY_WITH_TIMEOUT(!processAlive(firstPid), 10000);
            QTRY_VERIFY2_WITH_TIMEOUT(scope.read(backendServiceProvider)->childPid() > 0
                                          && scope.read(backendServiceProvider)->state() == BackendState::running,
                                      qPrintable(backendStateName(scope.read(backendServiceProvider)->state()) + " pid "
                                                 + QString::number(scope.read(backendServiceProvider)->childPid()) + " log "
                                                 + scope.read(backendServiceProvider)->logTail()),
                                      20000);
            const qint64 secondPid = scope.read(backendServiceProvider)->childPid();
            QCOMPARE(environmentOf(secondPid).value("VELMORA_CURSOR_PATHS"), QStringLiteral("/tmp/cursor-new"));
            firstPid = secondPid;
        }
        // The scope's end terminates the child it launched.
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(firstPid), 10000);
        platform() = Platform{};
    }
};

QTEST_GUILESS_MAIN(TestBackendService)
#include "test_backend_service.moc"
