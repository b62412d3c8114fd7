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

#include <memory>

namespace velmora {

namespace {

QString executableFolder()
{
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

QFuture<HttpModule> &loading()
{
    static QFuture<HttpModule> future;
    return future;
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

void beginLoadingHttpTransport()
{
    if (loading().isValid()) return;
    auto promise = std::make_shared<QPromise<HttpModule>>();
    loading() = promise->future();
    promise->start();
    // The places are worked out here: the application's own path is read on its thread.
    async::startSideThread([promise, candidates = httpModuleCandidates(executableFolder())] {
        HttpModule module = loadHttpModule(candidates);
        // Every request fails with this too; the log says it once.
        if (!module.transport) logLine(module.error);
        promise->addResult(std::move(module));
        promise->finish();
    }).detach();
}

QCoro::Task<HttpTransport *> httpTransport()
{
    beginLoadingHttpTransport();
    QFuture<HttpModule> future = loading();
    if (!future.isFinished()) co_await future;
    const HttpModule loaded = future.result();
    if (!loaded.transport) throw ConnectionError(loaded.error);
    co_return loaded.transport;
}

} // namespace velmora
