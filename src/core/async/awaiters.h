#pragma once
// Small awaitables for coroutines on the UI thread: a delay, and waiting for a
// signal with a time-out. Each resumes its coroutine exactly once, from the
// event loop, and leaves no connection behind.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

namespace velmora::async {

namespace detail {

// Shared between the connections that may wake the coroutine; the first wins.
struct Wakeup {
    std::coroutine_handle<> handle;
    bool fired = false;
    bool signalled = false;
    QMetaObject::Connection signalConnection;
    QMetaObject::Connection destroyedConnection;
    std::unique_ptr<QTimer> timer;

    void wake(bool bySignal)
    {
        if (fired) return;
        fired = true;
        signalled = bySignal;
        QObject::disconnect(signalConnection);
        QObject::disconnect(destroyedConnection);
        if (timer) {
            timer->stop();
            timer.release()->deleteLater(); // drops its connection, and with it this object
        }
        // Resume from the event loop, never inside the emitter's call.
        QTimer::singleShot(0, [h = handle] { h.resume(); });
    }
};

template <class Sender, class Signal>
struct SignalAwaiter {
    Sender *sender;
    Signal signal;
    int timeoutMs;
    std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();

    bool await_ready() const noexcept { return sender == nullptr; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        wakeup->handle = handle;
        auto w = wakeup;
        wakeup->signalConnection = QObject::connect(sender, signal, sender, [w](auto &&...) { w->wake(true); });
        wakeup->destroyedConnection = QObject::connect(sender, &QObject::destroyed, [w] { w->wake(false); });
        if (timeoutMs >= 0) {
            wakeup->timer = std::make_unique<QTimer>();
            wakeup->timer->setSingleShot(true);
            QObject::connect(wakeup->timer.get(), &QTimer::timeout, [w] { w->wake(false); });
            wakeup->timer->start(timeoutMs);
        }
    }
    bool await_resume() const noexcept { return wakeup->signalled; }
};

} // namespace detail

// Waits until `sender` emits `signal`; false on time-out (a negative time-out
// waits forever) or when the sender is destroyed first.
template <class Sender, class Signal>
QCoro::Task<bool> waitForSignal(Sender *sender, Signal signal, std::chrono::milliseconds timeout)
{
    // A named awaiter: temporaries inside co_await expressions are fragile with GCC 12.
    detail::SignalAwaiter<Sender, Signal> awaiter{sender, signal, int(timeout.count())};
    const bool signalled = co_await awaiter;
    co_return signalled;
}

// Resumes after `duration`, from the event loop.
QCoro::Task<void> delay(std::chrono::milliseconds duration);

} // namespace velmora::async
