#pragma once
// A thread for work done beside the window's thread while the window starts
// (reading the font configuration, connecting to the session bus).
//
// A new thread starts on its parent's processor. At start-up the parent is
// busy there, so the new thread waited about 2 ms for its first turn and then
// took turns with the parent until the scheduler moved one of them; the work
// meant to run beside the window's thread delayed it instead. A side thread is
// kept off the processor its parent runs on when it is started, when there is
// another one this process may use.

#include <thread>
#include <utility>

namespace velmora::async {

namespace detail {
void keepOffCurrentProcessor(std::thread &thread);
} // namespace detail

template <class Work>
std::thread startSideThread(Work &&work)
{
    std::thread thread(std::forward<Work>(work));
    detail::keepOffCurrentProcessor(thread);
    return thread;
}

} // namespace velmora::async
