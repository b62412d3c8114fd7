#include "services/backend_service.h"

#include "async/awaiters.h"
#include "errors.h"
#include "logging.h"

#include <QDir>
#include <QStringDecoder>

namespace velmora {

QString backendStateName(BackendState state)
{
    switch (state) {
    case BackendState::stopped: return QStringLiteral("stopped");
    case BackendState::starting: return QStringLiteral("starting");
    case BackendState::running: return QStringLiteral("running");
    case BackendState::error: return QStringLiteral("error");
    }
    return {};
}

QString backendStateText(BackendState state) { return QStringLiteral("BackendState.") + backendStateName(state); }

BackendService::BackendService(ConfigSource configSource, AppPaths paths, Timing timing, ApiTimeouts apiTimeouts)
    : m_configSource(std::move(configSource)), m_paths(std::move(paths)), m_timing(timing), m_apiTimeouts(apiTimeouts)
{
}

BackendService::~BackendService()
{
    // Last resort: never leave a child of ours behind.
    if (m_child && m_child->state() != QProcess::NotRunning) {
        m_child->disconnect(this);
        m_child->terminate();
    }
}

qint64 BackendService::childPid() const { return m_child ? m_child->processId() : 0; }

QCoro::Task<bool> BackendService::isHealthy(AppConfigPtr config) const
{
    try {
        ApiService api(std::move(config), m_apiTimeouts);
        co_return (co_await api.health()).isOk();
    } catch (...) {
        co_return false;
    }
}

namespace {

// Emits released() when the launches held by holdLaunches() may go ahead.
class LaunchGate : public QObject {
    Q_OBJECT
public:
    static LaunchGate &instance()
    {
        static LaunchGate gate;
        return gate;
    }
    bool held = false;

signals:
    void released();
};

} // namespace

void BackendService::holdLaunches() { LaunchGate::instance().held = true; }

void BackendService::releaseLaunches()
{
    LaunchGate &gate = LaunchGate::instance();
    if (!std::exchange(gate.held, false)) return;
    emit gate.released();
}

QCoro::Task<void> BackendService::launchesReleased() const
{
    LaunchGate &gate = LaunchGate::instance();
    if (!gate.held) co_return;
    if (!co_await async::waitForSignal(&gate, &LaunchGate::released, m_timing.launchHoldLimit)) gate.held = false;
}

namespace {

// Children that some supervisor is terminating right now. A new supervisor
// waits for them before it asks the port, so a manager on its way out is not
// taken for a running one (and then nothing runs once it is gone).
std::vector<std::weak_ptr<QProcess>> &stoppingChildren()
{
    static std::vector<std::weak_ptr<QProcess>> children;
    return children;
}

} // namespace

QCoro::Task<void> BackendService::waitForStoppingChildren() const
{
    auto &children = stoppingChildren();
    std::erase_if(children, [](const auto &weak) {
        auto p = weak.lock();
        return !p || p->state() == QProcess::NotRunning;
    });
    for (const auto &weak : std::vector(children)) {
        auto process = weak.lock();
        if (!process || process->state() == QProcess::NotRunning) continue;
        const bool exited = co_await async::waitForSignal(process.get(), &QProcess::finished,
                                                          m_timing.killGrace + std::chrono::seconds(1));
        Q_UNUSED(exited);
    }
}

QCoro::Task<bool> BackendService::ensureRunning()
{
    auto self = shared_from_this();
    co_await waitForStoppingChildren();
    const AppConfigPtr config = m_configSource();
    if (co_await isHealthy(config)) {
        m_state = BackendState::running;
        co_return true;
    }
    if (config->autoStartBackend()) co_return co_await start();
    m_state = BackendState::stopped;
    co_return false;
}

QCoro::Task<bool> BackendService::start()
{
    auto self = shared_from_this();
    co_await launchesReleased();
    if (m_child) {
        // A child of ours is still starting up: look again after one poll
        // interval instead of asking its port in a tight loop.
        co_await async::delay(m_timing.pollInterval);
        co_return co_await ensureRunning();
    }
    if (m_disposed) co_return false; // replaced: a newer supervisor owns the manager now

    const AppConfigPtr config = m_configSource();
    const auto packaged = m_paths.resolveBackendBinary();
    if (!packaged && !m_paths.hasManagerDist(config->managerPath())) {
        fail(QStringLiteral("No manager to launch: neither the packaged executable nor %1 exists")
                 .arg(m_paths.join({config->managerPath(), QStringLiteral("dist"), QStringLiteral("index.js")})));
        co_return false;
    }
    m_state = BackendState::starting;
    m_logTail.clear();

    m_lastError.clear();
    std::shared_ptr<QProcess> child;
    QString reason;
    try {
        child = launch(config, packaged);
        for (int attempt = 0; attempt < m_timing.pollAttempts; ++attempt) {
            co_await async::delay(m_timing.pollInterval);
            if (m_disposed) co_return false; // dispose() already terminated the child
            if (co_await isHealthy(m_configSource())) {
                m_state = BackendState::running;
                co_return true;
            }
        }
        co_await killProcess(child);
        fail(QStringLiteral("The manager did not answer healthy after %1 health checks").arg(m_timing.pollAttempts));
        co_return false;
    } catch (const std::exception &e) {
        reason = QString::fromUtf8(e.what());
    } catch (...) {
        reason = QStringLiteral("The manager could not be started");
    }
    // The launch or the poll failed. launch() holds a child only once it has
    // started, so a child that never ran is not left behind to be waited for.
    if (child && m_child == child) m_child.reset();
    co_await killProcess(child);
    fail(reason);
    co_return false;
}

void BackendService::fail(const QString &reason)
{
    m_state = BackendState::error;
    m_lastError = reason;
    appendLog(reason + QLatin1Char('\n'));
    logLine(QStringLiteral("manager start failed: ") + reason);
}

std::shared_ptr<QProcess> BackendService::launch(const AppConfigPtr &config, const std::optional<QString> &packaged)
{
    const QString workingDir = m_paths.backendWorkingDir(config->dataDir(), config->managerPath());
    QDir().mkpath(workingDir); // a failure here shows up as a failed launch

    auto child = std::shared_ptr<QProcess>(new QProcess, [](QProcess *p) { p->deleteLater(); });
    child->setProcessEnvironment(m_paths.backendEnvironment(*config));
    if (packaged) {
        child->setProgram(*packaged);
        child->setArguments({QStringLiteral("--headless")});
        child->setWorkingDirectory(workingDir);
    } else {
        child->setProgram(QStringLiteral("node"));
        child->setArguments({m_paths.join({config->managerPath(), QStringLiteral("dist"), QStringLiteral("index.js")})});
        child->setWorkingDirectory(config->managerPath());
    }

    auto decoders = std::make_shared<std::pair<QStringDecoder, QStringDecoder>>(
        QStringDecoder(QStringDecoder::System), QStringDecoder(QStringDecoder::System));
    QProcess *raw = child.get();
    connect(raw, &QProcess::readyReadStandardOutput, this,
            [this, raw, decoders] { appendLog(decoders->first.decode(raw->readAllStandardOutput())); });
    connect(raw, &QProcess::readyReadStandardError, this,
            [this, raw, decoders] { appendLog(decoders->second.decode(raw->readAllStandardError())); });
    connect(raw, &QProcess::finished, this, [this, raw] {
        if (m_child.get() == raw) m_child.reset();
        if (m_state == BackendState::running || m_state == BackendState::starting) m_state = BackendState::error;
    });

    child->start();
    if (!child->waitForStarted(10000))
        throw StateError(QStringLiteral("Could not launch %1: %2").arg(child->program(), child->errorString()));
    m_child = child;
    return child;
}

QCoro::Task<void> BackendService::killProcess(std::shared_ptr<QProcess> process)
{
    if (!process || process->state() == QProcess::NotRunning) co_return;
    stoppingChildren().push_back(process);
    process->terminate();
    const bool exited = co_await async::waitForSignal(process.get(), &QProcess::finished, m_timing.killGrace);
    if (!exited) process->kill();
}

QCoro::Task<void> BackendService::stop()
{
    auto self = shared_from_this();
    auto child = std::exchange(m_child, nullptr);
    if (child) co_await killProcess(child);
    m_state = BackendState::stopped;
}

void BackendService::dispose()
{
    m_disposed = true;
    stop(); // sends the terminate request before its first suspension
}

void BackendService::appendLog(const QString &text)
{
    m_logTail += text;
    if (m_logTail.size() > kLogTailLimit) m_logTail = m_logTail.right(kLogTailLimit);
}

} // namespace velmora

#include "backend_service.moc"
