// The state graph on its own: kinds, notification rules, seamless versus plain
// recomputation, superseded results, families, on-dispose hooks and readers.

#include "state/cell_observer.h"
#include "state/provider.h"

#include <coroutine>
#include <QSignalSpy>
#include <QTest>

#include <map>
#include <memory>

using namespace velmora::state;

namespace {

// A computation that waits until the test releases it with a value (or a failure).
class Gate {
public:
    // Always suspends, even if the gate was released before, so a computation resumes only through
    // a later release. The result is read at resumption, which is why all waiters woken by one
    // release see the same value.
    struct Awaiter {
        Gate *gate;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { gate->m_waiters.push_back(h); }
        int await_resume() const
        {
            if (gate->m_fail) throw std::runtime_error("gate failed");
            return gate->m_value;
        }
    };
    // The counter goes up before the suspension and never comes down, so it tells how many
    // computations have reached the gate, not how many wait there now.
    QCoro::Task<int> wait()
    {
        ++waiting;
        co_return co_await Awaiter{this};
    }
    // The value is stored first because resumed coroutines read it at once. The list is swapped
    // for an empty one before the loop, so a coroutine that waits again during its resumption
    // joins a new list and does not alter the one being walked.
    void release(int value)
    {
        m_value = value;
        for (auto h : std::exchange(m_waiters, {})) h.resume();
    }
    void fail()
    {
        m_fail = true;
        release(0);
    }
    int waiting = 0;

private:
    std::vector<std::coroutine_handle<>> m_waiters;
    int m_value = 0;
    bool m_fail = false;
};

// A plain global, because the providers below are constants and cannot capture per-test objects.
// init() makes a new gate for each test, and a computation uses the one that is current when it
// runs.
Gate *gate = nullptr;
std::map<QString, int> fetches;

// Has no equality of its own. Providers take it through a shared pointer, so as a family key it is
// compared by address.
struct Filters {
    QString tool;
};
using FiltersPtr = std::shared_ptr<const Filters>;

const StateProvider<int> counterProvider{[](Ref) { return 0; }};
// Maps many counter values to the same result, which lets a test change the input while this
// output stays equal.
const Provider<int> parityProvider{[](Ref ref) { return ref.watch(counterProvider) % 2; }};
int parityRecomputes = 0;
// Watches the parity and not the counter, so the tally shows whether an unchanged intermediate
// value stops the recomputation.
const Provider<int> parityWatcherProvider{[](Ref ref) {
    ++parityRecomputes;
    return ref.watch(parityProvider) * 10;
}};

// The counter is watched before the suspension, so the dependency exists while the computation
// still waits. The tally then counts starts, not finished results.
const FutureProvider<int> sourceProvider{[](Ref ref) -> QCoro::Task<int> {
    ref.watch(counterProvider);
    ++fetches["source"];
    co_return co_await gate->wait();
}};

// Never suspends, so its result is there on the first read. The value is the length of the id, and
// the tally is kept per id.
const FutureProviderFamily<int, QString> detailProvider{[](Ref, QString id) -> QCoro::Task<int> {
    ++fetches[id];
    co_return static_cast<int>(id.size());
}};

const FutureProviderFamily<int, FiltersPtr> byFiltersProvider{[](Ref, FiltersPtr f) -> QCoro::Task<int> {
    ++fetches["filters"];
    co_return static_cast<int>(f->tool.size());
}};

const Provider<int> failingValueProvider{[](Ref) -> int { throw std::runtime_error("config broken"); }};
// The watched cell throws inside the coroutine, so the exception ends up in this cell's own result
// as an error.
const FutureProvider<int> dependsOnFailingProvider{[](Ref ref) -> QCoro::Task<int> {
    co_return ref.watch(failingValueProvider) + 1;
}};

std::vector<QString> disposeLog;
// The hook captures n by value, so it logs the value of the computation that registered it, even
// though the counter has already changed when it runs.
const Provider<int> disposingProvider{[](Ref ref) {
    const int n = ref.watch(counterProvider);
    ref.onDispose([n] { disposeLog.push_back(QStringLiteral("dispose %1").arg(n)); });
    return n;
}};

// The smallest possible notifier: it starts at 1 and is changed from outside through setState.
class Holder : public Notifier<int> {
public:
    Holder() : Notifier<int>(1) {}
};
const NotifierProvider<Holder> holderProvider{[](Ref) { return std::make_shared<Holder>(); }};

} // namespace

class TestState : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test and resets the globals, so that counts and logs start from nothing.
    void init()
    {
        gate = new Gate;
        fetches.clear();
        disposeLog.clear();
        parityRecomputes = 0;
    }
    void cleanup() { delete gate; }

    void familyByValueFetchesOnce()
    {
        Scope scope;
        // Already has a value on the first read, because this computation finishes without
        // waiting.
        QCOMPARE(scope.read(detailProvider(QStringLiteral("task-1"))).isLoadingState(), false);
        scope.read(detailProvider(QStringLiteral("task-1")));
        QCOMPARE(fetches["task-1"], 1);
        // The value is the length of "task-1", six characters.
        QCOMPARE(*scope.read(detailProvider(QStringLiteral("task-1"))).valueOrNull(), 6);
    }

    void familyByIdentityFetchesForEveryNewObject()
    {
        Scope scope;
        auto a = std::make_shared<const Filters>(Filters{"cursor"});
        auto b = std::make_shared<const Filters>(Filters{"claude"});
        // Same content as the first object but another address, so it makes a separate cell and a
        // third fetch.
        auto aAgain = std::make_shared<const Filters>(Filters{"cursor"});
        scope.read(byFiltersProvider(a));
        scope.read(byFiltersProvider(b));
        scope.read(byFiltersProvider(aAgain));
        scope.read(byFiltersProvider(a)); // the same object is the same key
        // Three objects give three fetches; the fourth read hits the cell of the first object.
        QCOMPARE(fetches["filters"], 3);
    }

    void seamlessReloadKeepsDataWithLoadingFlag()
    {
        Scope scope;
        int refreshes = 0;
        CellObserver *self = nullptr;
        // The callback needs the observer it belongs to, which does not exist yet while the lambda
        // is written, so it goes through a pointer set just afterwards. Watching again inside the
        // callback keeps the observer subscribed for the next change.
        CellObserver observer(scope, nullptr, [&] {
            ++refreshes;
            self->watch(sourceProvider);
        });
        self = &observer;
        QVERIFY(observer.watch(sourceProvider).isLoadingState());
        gate->release(7);
        // Runs the pending recomputations and notices now, so the test need not enter the event
        // loop.
        scope.flush();
        QCOMPARE(refreshes, 1);

        // Invalidating the cell itself makes the reload seamless, unlike a change in a cell it
        // watches, which the next test covers.
        scope.invalidate(sourceProvider);
        scope.flush();
        auto v = observer.watch(sourceProvider);
        QVERIFY(v.hasData());
        QVERIFY(v.isReloading());
        // The reader takes the data branch during the reload: 7 comes out, not the -2 of the
        // loading branch.
        QCOMPARE(v.when([](int d) { return d; }, [](auto) { return -1; }, [] { return -2; }), 7);
        // One call came from the first result and one from the start of the reload, before any new
        // value exists.
        QCOMPARE(refreshes, 2); // entering loading notifies

        gate->release(8);
        scope.flush();
        v = observer.watch(sourceProvider);
        QVERIFY(v.hasData() && !v.isReloading());
        QCOMPARE(*v.valueOrNull(), 8);
        QCOMPARE(fetches["source"], 2);
    }

    // The counterpart of the seamless case: the state is loading, but the old 7 stays reachable
    // through it.
    void plainReloadShowsLoadingCarryingData()
    {
        Scope scope;
        CellObserver observer(scope, nullptr, [] {});
        observer.watch(sourceProvider);
        gate->release(7);
        scope.flush();

        scope.setState(counterProvider, 1); // a watched cell changed: plain
        scope.flush();
        auto v = observer.watch(sourceProvider);
        QVERIFY(v.isLoadingState());
        QCOMPARE(*v.valueOrNull(), 7);
        // when() honours the loading state and returns 3, while the variant on the next line skips
        // it and hands the carried 7 to the data branch.
        QCOMPARE(v.when([](int) { return 1; }, [](auto) { return 2; }, [] { return 3; }), 3);
        QCOMPARE(v.whenSkipLoadingOnReload([](int d) { return d; }, [](auto) { return -1; }, [] { return -2; }), 7);
    }

    void supersededResultIsDropped()
    {
        Scope scope;
        CellObserver *self = nullptr;
        CellObserver observer(scope, nullptr, [&] { self->watch(sourceProvider); });
        self = &observer;
        observer.watch(sourceProvider);
        scope.invalidate(sourceProvider);
        scope.flush(); // second computation waits too
        // The first computation is not cancelled by the invalidation: both are now suspended at
        // the gate.
        QCOMPARE(gate->waiting, 2);
        gate->release(1); // both waiters wake with 1, but only the second counts
        scope.flush();
        QCOMPARE(*observer.watch(sourceProvider).valueOrNull(), 1);
        QCOMPARE(fetches["source"], 2);
        // A result that arrives after a newer invalidation is ignored.
        scope.invalidate(sourceProvider);
        scope.flush();
        scope.invalidate(sourceProvider);
        scope.flush();
        // Two computations wait again, the older one superseded by the second invalidation. Both
        // wake with 5, and the cell must end up with the newer one's result.
        gate->release(5);
        scope.flush();
        QCOMPARE(*observer.watch(sourceProvider).valueOrNull(), 5);
    }

    void valueCellErrorSurfacesInAsyncWatchers()
    {
        Scope scope;
        // A plain value cell has nowhere to keep a failure, so reading it throws in the caller.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, scope.read(failingValueProvider));
        // The asynchronous cell does not throw on reading. It holds the error, and value()
        // rethrows it, while valueOrNull() is empty because there was never an earlier result.
        auto v = scope.read(dependsOnFailingProvider);
        QVERIFY(v.hasError());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, v.value());
        QVERIFY(!v.valueOrNull());
    }

    void equalValueDoesNotNotify()
    {
        Scope scope;
        CellObserver observer(scope, nullptr, [] {});
        QCOMPARE(observer.watch(parityWatcherProvider), 0);
        QCOMPARE(parityRecomputes, 1);
        scope.setState(counterProvider, 2); // parity stays 0
        scope.flush();
        QCOMPARE(parityRecomputes, 1);
        // The step from 2 to 3 turns the parity from 0 to 1, so the dependent cell runs a second
        // time and gives 10.
        scope.setState(counterProvider, 3);
        scope.flush();
        QCOMPARE(parityRecomputes, 2);
        QCOMPARE(observer.watch(parityWatcherProvider), 10);
    }

    void mutableStateSameValueDoesNotNotify()
    {
        Scope scope;
        int refreshes = 0;
        CellObserver observer(scope, nullptr, [&] { ++refreshes; });
        observer.watch(counterProvider);
        // The counter already holds 0, so this assignment changes nothing and must not call the
        // observer.
        scope.setState(counterProvider, 0);
        scope.flush();
        QCOMPARE(refreshes, 0);
        scope.setState(counterProvider, 4);
        scope.flush();
        QCOMPARE(refreshes, 1);
    }

    void notifierAssignmentsNotify()
    {
        Scope scope;
        int refreshes = 0;
        CellObserver observer(scope, nullptr, [&] { ++refreshes; });
        QCOMPARE(observer.watch(holderProvider), 1);
        // Holder starts at 1, so this first assignment is equal and stays silent; the later 2 is a
        // real change.
        scope.notifier(holderProvider).setState(1);
        scope.flush();
        QCOMPARE(refreshes, 0);
        scope.notifier(holderProvider).setState(2);
        scope.flush();
        QCOMPARE(refreshes, 1);
    }

    void onDisposeRunsAtInvalidationAndScopeEnd()
    {
        {
            Scope scope;
            CellObserver observer(scope, nullptr, [] {});
            observer.watch(disposingProvider);
            scope.setState(counterProvider, 1);
            QCOMPARE(disposeLog, std::vector<QString>{"dispose 0"}); // at once, before recomputation
            // The recomputation registers a new hook carrying the value 1. That hook runs when the
            // inner block ends and the scope goes, which the last comparison checks.
            scope.flush();
            QCOMPARE(observer.watch(disposingProvider), 1);
        }
        QCOMPARE(disposeLog, (std::vector<QString>{"dispose 0", "dispose 1"}));
    }

    void invalidationRecomputesLaterNotInline()
    {
        Scope scope;
        CellObserver observer(scope, nullptr, [] {});
        observer.watch(sourceProvider);
        scope.invalidate(sourceProvider);
        // The count is still 1 right after the invalidation, so the recomputation was queued and
        // not run inside the call.
        QCOMPARE(fetches["source"], 1);
        QTRY_COMPARE(fetches["source"], 2); // the event loop runs it
    }

    void unwatchedCellRecomputesOnNextRead()
    {
        Scope scope;
        scope.read(detailProvider(QStringLiteral("x")));
        scope.invalidate(detailProvider(QStringLiteral("x")));
        // read() does not subscribe, so nobody watches this cell. Flushing leaves it invalid
        // without running it, and the next read pays for the fetch.
        scope.flush();
        QCOMPARE(fetches["x"], 1);
        scope.read(detailProvider(QStringLiteral("x")));
        QCOMPARE(fetches["x"], 2);
    }

    // The columns give what each reader makes of a state: when(), whenSkipLoadingOnReload(),
    // valueOrNull() and maybeWhen(), in that order.
    void readersByState_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("skip");
        QTest::addColumn<QString>("lenient");
        QTest::addColumn<QString>("maybe");
        QTest::newRow("first loading") << 0 << "loading" << "loading" << "none" << "fallback";
        // The same loading state reads differently: when() and maybeWhen() ignore the carried 3,
        // while the other two use it.
        QTest::newRow("plain with data") << 1 << "loading" << "data 3" << "3" << "fallback";
        QTest::newRow("plain with error") << 2 << "loading" << "error" << "none" << "fallback";
        QTest::newRow("data") << 3 << "data 3" << "data 3" << "3" << "data 3";
        QTest::newRow("seamless data") << 4 << "data 3" << "data 3" << "3" << "data 3";
        // An error keeps the previous 3 for valueOrNull(), but both branching readers still report
        // the error.
        QTest::newRow("error with previous") << 5 << "error" << "error" << "3" << "fallback";
    }
    void readersByState()
    {
        QFETCH(int, which);
        QFETCH(QString, when);
        QFETCH(QString, skip);
        QFETCH(QString, lenient);
        QFETCH(QString, maybe);
        const auto err = std::make_exception_ptr(std::runtime_error("x"));
        // The column "which" is an index into this array, so its order must match the rows above,
        // 0 to 5.
        const AsyncValue<int> values[] = {
            AsyncValue<int>::loading(), AsyncValue<int>::loading(3), AsyncValue<int>::loading({}, err),
            AsyncValue<int>::data(3), AsyncValue<int>::data(3).asReloading(), AsyncValue<int>::error(err, 3),
        };
        const auto &v = values[which];
        auto onData = [](int d) { return QStringLiteral("data %1").arg(d); };
        auto onError = [](std::exception_ptr) { return QStringLiteral("error"); };
        auto onLoading = [] { return QStringLiteral("loading"); };
        QCOMPARE(v.when(onData, onError, onLoading), when);
        QCOMPARE(v.whenSkipLoadingOnReload(onData, onError, onLoading), skip);
        QCOMPARE(v.valueOrNull() ? QString::number(*v.valueOrNull()) : QStringLiteral("none"), lenient);
        // Only a data branch is given, so loading and error states alike, even with a carried
        // value, fall to the fallback.
        QCOMPARE(v.maybeWhen(onData, [] { return QStringLiteral("fallback"); }), maybe);
    }
};

QTEST_GUILESS_MAIN(TestState)
#include "test_state.moc"
