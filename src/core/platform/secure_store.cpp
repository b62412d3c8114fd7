#include "platform/secure_store.h"

#include "errors.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QStandardPaths>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <functional>
#include <memory>

namespace velmora {

namespace {

QThread *s_keychainThread = nullptr;

// Ends the keychain's thread with the application, before the globals of the
// libraries it uses go. A job still under way is dropped, as it would be on
// the window's thread once the event loop has ended.
void stopKeychainThread()
{
    s_keychainThread->quit();
    s_keychainThread->wait();
}

// The keychain's jobs run on a thread of their own. On Linux, libsecret
// answers on the event loop of the thread that asked, after a chain of D-Bus
// round trips (about 9 ms for the first read of a process): on the window's
// thread, each step would wait behind whatever it is doing, such as building
// the window the answer is for.
QObject *keychainThread()
{
    static QObject *context = [] {
        s_keychainThread = new QThread;
        s_keychainThread->setObjectName(QStringLiteral("keychain"));
        auto *inThread = new QObject;
        inThread->moveToThread(s_keychainThread);
        s_keychainThread->start();
        qAddPostRoutine(stopKeychainThread);
        return inThread;
    }();
    return context;
}

struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text; // what a read found
};

// Starts the job `make` creates on the keychain's thread, where it deletes
// itself once done; its outcome is awaited on the caller's thread. (Plain
// locals around co_await: GCC 12 destroys some temporaries of a co_await
// expression twice.)
QFuture<JobOutcome> startJob(std::function<QKeychain::Job *()> make)
{
    auto promise = std::make_shared<QPromise<JobOutcome>>();
    QFuture<JobOutcome> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(keychainThread(), [make = std::move(make), promise] {
        QKeychain::Job *job = make();
        QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job *done) {
            JobOutcome outcome{done->error(), done->errorString(), {}};
            if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done)) outcome.text = read->textData();
            promise->addResult(std::move(outcome));
            promise->finish();
        });
        job->start();
    });
    return future;
}

QCoro::Task<JobOutcome> outcomeOf(QFuture<JobOutcome> future)
{
    if (!future.isFinished()) co_await future;
    co_return future.result();
}

// Whether a keyring could answer at all. On Linux it answers over the D-Bus
// session bus; with no bus address, no bus socket in the runtime directory and
// no dbus-launch to start one, the bus libraries end in failure anyway, after
// forking to look for dbus-launch along the whole PATH on every call.
void raiseWithoutSessionBus([[maybe_unused]] const char *what)
{
#ifdef Q_OS_LINUX
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) return;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"))) return;
    if (!QStandardPaths::findExecutable(QStringLiteral("dbus-launch")).isEmpty()) return;
    throw StateError(QStringLiteral("Secure storage %1 failed: no D-Bus session bus").arg(QLatin1String(what)));
#endif
}

void raiseOnError(const JobOutcome &outcome, const char *what)
{
    if (outcome.error != QKeychain::NoError)
        throw StateError(QStringLiteral("Secure storage %1 failed: %2").arg(QLatin1String(what), outcome.errorString));
}

} // namespace

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    raiseWithoutSessionBus("read");
    const QFuture<JobOutcome> job = startJob([key] {
        auto *job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kService));
        job->setKey(key);
        return job;
    });
    const JobOutcome outcome = co_await outcomeOf(job);
    if (outcome.error == QKeychain::EntryNotFound) co_return std::nullopt;
    raiseOnError(outcome, "read");
    co_return outcome.text;
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value)
{
    raiseWithoutSessionBus("write");
    const QFuture<JobOutcome> job = startJob([key, value] {
        auto *job = new QKeychain::WritePasswordJob(QString::fromLatin1(kService));
        job->setKey(key);
        job->setTextData(value);
        return job;
    });
    const JobOutcome outcome = co_await outcomeOf(job);
    raiseOnError(outcome, "write");
}

QCoro::Task<void> KeychainSecureStore::remove(QString key)
{
    raiseWithoutSessionBus("delete");
    const QFuture<JobOutcome> job = startJob([key] {
        auto *job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kService));
        job->setKey(key);
        return job;
    });
    const JobOutcome outcome = co_await outcomeOf(job);
    if (outcome.error != QKeychain::EntryNotFound) raiseOnError(outcome, "delete");
    // A locked store can report a delete as done: check that it is gone.
    if (co_await read(key)) throw StateError(QStringLiteral("Secure storage delete failed: the entry is still there"));
}

QCoro::Task<std::optional<QString>> InMemorySecureStore::read(QString key)
{
    if (failing) throw StateError(QStringLiteral("Secure storage read failed: unavailable"));
    auto it = values.find(key);
    if (it == values.end()) co_return std::nullopt;
    // A copy: QCoro moves from an lvalue given to co_return, which would empty the entry.
    co_return std::optional<QString>(it->second);
}

QCoro::Task<void> InMemorySecureStore::write(QString key, QString value)
{
    if (failing) throw StateError(QStringLiteral("Secure storage write failed: unavailable"));
    values[key] = value;
    co_return;
}

QCoro::Task<void> InMemorySecureStore::remove(QString key)
{
    if (failing) throw StateError(QStringLiteral("Secure storage delete failed: unavailable"));
    values.erase(key);
    co_return;
}

} // namespace velmora
