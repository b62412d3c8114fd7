// Side threads: kept off the processor their parent ran on when started, and
// never left without a processor to run on.

#include "async/side_thread.h"

#include <QTest>

#include <future>
#include <pthread.h>
#include <sched.h>
#include <vector>

using namespace velmora;

namespace {

std::vector<int> processorsIn(const cpu_set_t &set)
{
    std::vector<int> out;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
    return out;
}

// Confines the calling thread to `processors` for the scope's life.
class Pinned {
public:
    explicit Pinned(const std::vector<int> &processors)
    {
        sched_getaffinity(0, sizeof m_before, &m_before);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : processors) CPU_SET(cpu, &set);
        m_ok = sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~Pinned() { sched_setaffinity(0, sizeof m_before, &m_before); }
    bool ok() const { return m_ok; }

private:
    cpu_set_t m_before{};
    bool m_ok = false;
};

// The processors a side thread started from here may run on, read by the
// thread itself once its parent has finished starting it.
std::vector<int> sideThreadProcessors()
{
    std::promise<void> started;
    std::vector<int> seen;
    std::thread thread = async::startSideThread([&seen, go = started.get_future()]() mutable {
        go.wait();
        cpu_set_t set;
        CPU_ZERO(&set);
        pthread_getaffinity_np(pthread_self(), sizeof set, &set);
        seen = processorsIn(set);
    });
    started.set_value();
    thread.join();
    return seen;
}

} // namespace

class TestSideThread : public QObject {
    Q_OBJECT

private slots:
    void keptOffTheParentsProcessor()
    {
        cpu_set_t mine;
        sched_getaffinity(0, sizeof mine, &mine);
        const std::vector<int> allowed = processorsIn(mine);
        if (allowed.size() < 2) QSKIP("this process may use one processor only");
        const std::vector<int> two{allowed[0], allowed[1]};
        Pinned pinned(two);
        QVERIFY(pinned.ok());

        const std::vector<int> seen = sideThreadProcessors();
        // One of the two is taken away: the one the parent ran on (which of
        // them that was can change between any two instructions here).
        QCOMPARE(seen.size(), std::size_t(1));
        QVERIFY(seen[0] == two[0] || seen[0] == two[1]);
    }

    void aSingleProcessorIsKept()
    {
        cpu_set_t mine;
        sched_getaffinity(0, sizeof mine, &mine);
        const int only = processorsIn(mine).front();
        Pinned pinned({only});
        QVERIFY(pinned.ok());
        QCOMPARE(sideThreadProcessors(), std::vector<int>{only});
    }
};

QTEST_GUILESS_MAIN(TestSideThread)
#include "test_side_thread.moc"
