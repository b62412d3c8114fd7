// Starts the real velmora-lite manager for a test: a free loopback port, a
// temporary data directory (or one the test owns), waits until its health
// endpoint answers, and stops it again. Header-only; needs Qt Core + Network.
//
//     velmora::testing::ManagerProcess manager;
//     QVERIFY2(manager.start(), qPrintable(manager.output()));
//     // manager.baseUrl(), manager.adminToken(), manager.dataDir() ...
//
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <memory>

#include <cerrno>
#include <csignal>

namespace velmora::testing {

class ManagerProcess {
public:
    // The manager's exit code for "the port is taken"; start() then retries on another port.
    static constexpr int kExitListen = 4;

    // $VELMORA_BIN_DIR/velmora-lite (CTest sets VELMORA_BIN_DIR to <build>/bin).
    static QString binaryPath()
    {
        const QString dir = qEnvironmentVariable("VELMORA_BIN_DIR");
        return QDir(dir.isEmpty() ? QStringLiteral(".") : dir).filePath(QStringLiteral("velmora-lite"));
    }

    // A loopback port that was free a moment ago and that no other test
    // process of this machine was given while this one runs: suites run side
    // by side, and the system may hand the same free port to two of them
    // before either listens on it.
    static quint16 freePort()
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
            if (claimPort(probe.serverPort())) return probe.serverPort();
        }
        return 0;
    }

    // With a fresh temporary data directory, removed when the object goes.
    ManagerProcess() : m_tempDir(std::make_unique<QTemporaryDir>()) { m_dataDir = m_tempDir->path() + "/data"; }
    // With a data directory that the test owns (to restart on the same data).
    explicit ManagerProcess(QString dataDir) : m_dataDir(std::move(dataDir)) {}
    ~ManagerProcess() { stop(); }
    ManagerProcess(const ManagerProcess &) = delete;
    ManagerProcess &operator=(const ManagerProcess &) = delete;

    // Extra environment for the next start (e.g. VELMORA_CLAUDE_PATHS).
    void setEnv(const QString &name, const QString &value) { m_extraEnv.insert(name, value); }
    // Arguments for the next start; {"--headless"} by default.
    void setArguments(const QStringList &args) { m_args = args; }

    // Launches the manager and waits until GET /api/v1/health answers "ok".
    // False when it exits or does not become healthy in time (see output()).
    bool start(int timeoutMs = 15000)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (launch(timeoutMs)) return true;
            if (m_process && m_process->state() == QProcess::NotRunning && m_process->exitCode() == kExitListen)
                continue; // lost the race for the port; take another one
            return false;
        }
        return false;
    }

    // SIGTERM, then SIGKILL if it has not exited within timeoutMs. True when it
    // exited by itself with code 0.
    bool stop(int timeoutMs = 5000)
    {
        if (!m_process || m_process->state() == QProcess::NotRunning) return cleanExit();
        m_process->terminate();
        if (!m_process->waitForFinished(timeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(timeoutMs);
            collectOutput();
            return false;
        }
        collectOutput();
        return cleanExit();
    }

    // SIGKILL at once, as a crash would.
    void kill()
    {
        if (!m_process || m_process->state() == QProcess::NotRunning) return;
        m_process->kill();
        m_process->waitForFinished(5000);
        collectOutput();
    }

    bool isRunning() const { return m_process && m_process->state() != QProcess::NotRunning; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    QString dataDir() const { return m_dataDir; }
    QString dbPath() const { return m_dataDir + "/velmora-lite.db"; }
    QByteArray adminToken() const
    {
        QFile f(m_dataDir + "/admin-token");
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    }
    // Everything the manager wrote to stdout and stderr so far.
    QString output()
    {
        collectOutput();
        return QString::fromUtf8(m_output);
    }
    int exitCode() const { return m_process ? m_process->exitCode() : -1; }
    QProcess *process() const { return m_process.get(); }

private:
    // The claims of this process, given up when it ends.
    struct PortClaims {
        QStringList paths;
        ~PortClaims()
        {
            for (const QString &path : paths) QFile::remove(path);
        }
    };

    // A claim is a file named after the port that holds the claiming
    // process's id; one whose process has ended without giving it up is
    // taken over.
    static bool claimPort(quint16 port)
    {
        static PortClaims claims;
        const QString folder = QDir::tempPath() + QStringLiteral("/velmora-test-ports");
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + QString::number(port);
        for (int attempt = 0; attempt < 2; ++attempt) {
            QFile claim(path);
            if (claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                claim.write(QByteArray::number(QCoreApplication::applicationPid()));
                claims.paths << path;
                return true;
            }
            if (!claim.open(QIODevice::ReadOnly)) return false;
            const qint64 owner = claim.readAll().toLongLong();
            claim.close();
            const bool ownerAlive = owner > 0 && (::kill(pid_t(owner), 0) == 0 || errno == EPERM);
            if (ownerAlive || !QFile::remove(path)) return false;
        }
        return false;
    }

    bool launch(int timeoutMs)
    {
        stop();
        m_port = freePort();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Settings of the developer's own shell must not leak into a test run.
        for (const QString &key : env.keys())
            if (key.startsWith("VELMORA_") && key != "VELMORA_BIN_DIR" && key != "VELMORA_SOURCE_DIR") env.remove(key);
        env.insert("VELMORA_HOST", host());
        env.insert("VELMORA_PORT", QString::number(m_port));
        env.insert("VELMORA_DATA_DIR", m_dataDir);
        env.insert("VELMORA_HEADLESS", "1");
        // An empty home of its own, so that no collector picks up the real
        // tools' files of whoever runs the tests.
        env.insert("HOME", m_homeDir.path());
        env.remove("CLAUDE_CONFIG_DIR");
        for (auto it = m_extraEnv.constBegin(); it != m_extraEnv.constEnd(); ++it) env.insert(it.key(), it.value());
        m_process->setProcessEnvironment(env);
        m_output.clear();
        m_process->start(binaryPath(), m_args);
        if (!m_process->waitForStarted(5000)) return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (m_process->state() == QProcess::NotRunning) {
                collectOutput();
                return false;
            }
            collectOutput();
            if (listeningOnOurPort() && healthy()) return true;
            m_process->waitForReadyRead(50);
        }
        return false;
    }

    // Another test's manager may have taken the same free port a moment
    // earlier: only an answer after our own manager said it listens counts.
    bool listeningOnOurPort() const
    {
        return m_output.contains(QStringLiteral("listening on http://%1:%2 ").arg(host()).arg(m_port).toUtf8());
    }

    bool healthy() const
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket.waitForConnected(500)) return false;
        socket.write("GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 2000 && socket.state() == QAbstractSocket::ConnectedState) {
            if (socket.waitForReadyRead(200)) answer += socket.readAll();
        }
        answer += socket.readAll();
        return answer.startsWith("HTTP/1.1 200") && answer.contains("\"status\":\"ok\"");
    }

    void collectOutput()
    {
        if (m_process) m_output += m_process->readAll();
    }

    bool cleanExit() const
    {
        return !m_process
            || (m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0);
    }

    std::unique_ptr<QTemporaryDir> m_tempDir;
    QTemporaryDir m_homeDir;
    QString m_dataDir;
    QStringList m_args{QStringLiteral("--headless")};
    QHash<QString, QString> m_extraEnv;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};

} // namespace velmora::testing
