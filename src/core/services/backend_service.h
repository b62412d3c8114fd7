#pragma once
// Makes sure the manager runs on the configured host and port: asks its health
// endpoint and, when nothing healthy answers and auto-start is on, launches the
// packaged executable (or a manager checkout with node), keeps the tail of its
// output, polls until it is healthy, and terminates it again on stop.
//
// A supervisor only ever stops the child it launched itself. Once disposed (a
// new configuration replaced it) it launches nothing more, and a start still
// polling gives up, so at most one manager child runs at a time.

#include "models/app_config.h"
#include "paths/app_paths.h"
#include "services/api_service.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace velmora {

enum class BackendState { stopped, starting, running, error };

// "stopped", "starting", "running", "error"
QString backendStateName(BackendState state);
// "BackendState.stopped", …
QString backendStateText(BackendState state);

// The supervisor's waits: 30 health checks 500 ms apart after a launch, 5 s
// between the terminate and the kill request, and at most 1 s for launches
// held (see holdLaunches).
struct BackendTiming {
    int pollAttempts = 30;
    std::chrono::milliseconds pollInterval{500};
    std::chrono::milliseconds killGrace{5000};
    std::chrono::milliseconds launchHoldLimit{1000};
};

class BackendService : public QObject, public std::enable_shared_from_this<BackendService> {
    Q_OBJECT
public:
    using ConfigSource = std::function<AppConfigPtr()>;

    using Timing = BackendTiming;
    static constexpr qsizetype kLogTailLimit = 8000;

    explicit BackendService(ConfigSource configSource, AppPaths paths = AppPaths(), Timing timing = {},
                            ApiTimeouts apiTimeouts = {});
    ~BackendService() override;

    QCoro::Task<bool> ensureRunning();
    QCoro::Task<bool> start();

    // While held, launches wait (for at most Timing::launchHoldLimit): the
    // application holds them until its window's first frame is painted, so
    // that a starting manager does not take the cores the first frame needs.
    // Health checks and attaching to a running manager do not wait.
    static void holdLaunches();
    static void releaseLaunches();
    QCoro::Task<void> stop();
    // stop() without waiting; the terminate request is sent before it returns.
    void dispose();

    BackendState state() const { return m_state; }
    const QString &logTail() const { return m_logTail; }
    // Why the last start failed, or empty.
    const QString &lastError() const { return m_lastError; }
    bool isDisposed() const { return m_disposed; }
    // The process id of the child this supervisor holds, or 0.
    qint64 childPid() const;

private:
    QCoro::Task<void> launchesReleased() const;
    QCoro::Task<bool> isHealthy(AppConfigPtr config) const;
    QCoro::Task<void> waitForStoppingChildren() const;
    QCoro::Task<void> killProcess(std::shared_ptr<QProcess> process);
    void appendLog(const QString &text);
    void fail(const QString &reason);
    std::shared_ptr<QProcess> launch(const AppConfigPtr &config, const std::optional<QString> &packaged);

    ConfigSource m_configSource;
    AppPaths m_paths;
    Timing m_timing;
    ApiTimeouts m_apiTimeouts;
    std::shared_ptr<QProcess> m_child;
    BackendState m_state = BackendState::stopped;
    QString m_logTail;
    QString m_lastError;
    bool m_disposed = false;
};
using BackendServicePtr = std::shared_ptr<BackendService>;

} // namespace velmora
