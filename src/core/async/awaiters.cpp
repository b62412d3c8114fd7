#include "async/awaiters.h"

namespace velmora::async {

namespace {

struct DelayAwaiter {
    int ms;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QTimer::singleShot(ms, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<void> delay(std::chrono::milliseconds duration)
{
    co_await DelayAwaiter{int(duration.count())};
}

} // namespace velmora::async
