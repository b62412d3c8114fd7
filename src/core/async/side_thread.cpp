#include "async/side_thread.h"

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace velmora::async::detail {

void keepOffCurrentProcessor(std::thread &thread)
{
#ifdef __linux__
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int current = sched_getcpu();
    if (current < 0 || current >= CPU_SETSIZE || !CPU_ISSET(current, &allowed) || CPU_COUNT(&allowed) < 2) return;
    CPU_CLR(current, &allowed);
    // Best effort: where it cannot be moved, the thread runs where it started.
    pthread_setaffinity_np(thread.native_handle(), sizeof allowed, &allowed);
#else
    (void)thread;
#endif
}

} // namespace velmora::async::detail
