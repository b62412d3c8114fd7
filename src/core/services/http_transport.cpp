#include "services/http_transport.h"

#include "async/side_thread.h"
#include "errors.h"
#include "logging.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QLibrary>
#include <QPromise>
#include <QTimer>

#include <memory>

namespace velmora {

namespace {

QString executableFolder()
{
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

// The module's load: its result once finished; held, it starts only when
// released (or when the hold's limit is up).
struct Loading {
    std::shared_ptr<QPromise<HttpModule>> promise;
    QFuture<HttpModule> future;
    bool held = false;
    bool started = false;
};

Loading &loading()
{
    static Loading state;
    if (!state.promise) {
        state.promise = std::make_shared<QPromise<HttpModule>>();
        state.future = state.promise->future();
        state.promise->start();
    }
    return state;
}

} // namespace

QStringList httpModuleCandidates(const QString &executableFolder)
{
    const QDir here(executableFolder);
    const QString name = QStringLiteral(VELMORA_HTTP_MODULE_FILE);
    return {QDir::cleanPath(here.filePath(name)), QDir::cleanPath(here.filePath(QStringLiteral("../") + name)),
            QDir::cleanPath(here.filePath(QStringLiteral("../" VELMORA_HTTP_MODULE_INSTALL_DIR "/") + name))};
}

HttpModule loadHttpModule(const QStringList &candidates)
{
    for (const QString &path : candidates) {
        if (!QFileInfo::exists(path)) continue;
        // Never unloaded: the transport lives as long as the process.
        auto *library = new QLibrary(path);
        using Entry = HttpTransport *(*)();
        if (auto entry = reinterpret_cast<Entry>(library->resolve(kHttpTransportEntry))) return {entry(), {}};
        return {nullptr,
                QStringLiteral("the HTTP module %1 could not be loaded: %2").arg(path, library->errorString())};
    }
    return {nullptr, QStringLiteral("the HTTP module was not found (looked for %1)")
                         .arg(candidates.join(QStringLiteral(", ")))};
}

void holdHttpTransportLoad(std::chrono::milliseconds limit)
{
    Loading &state = loading();
    if (state.started) return;
    state.held = true;
    QTimer::singleShot(limit, [] { beginLoadingHttpTransport(); });
}

void beginLoadingHttpTransport()
{
    Loading &state = loading();
    if (state.started) return;
    state.started = true;
    // The places are worked out here: the application's own path is read on its thread.
    async::startSideThread([promise = state.promise, candidates = httpModuleCandidates(executableFolder())] {
        HttpModule module = loadHttpModule(candidates);
        // Every request fails with this too; the log says it once.
        if (!module.transport) logLine(module.error);
        promise->addResult(std::move(module));
        promise->finish();
    }).detach();
}

QCoro::Task<HttpTransport *> httpTransport()
{
    if (!loading().held) beginLoadingHttpTransport();
    QFuture<HttpModule> future = loading().future;
    if (!future.isFinished()) co_await future;
    const HttpModule loaded = future.result();
    if (!loaded.transport) throw ConnectionError(loaded.error);
    co_return loaded.transport;
}

} // namespace velmora
