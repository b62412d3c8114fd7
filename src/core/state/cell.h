#pragma once
// The node of the state graph. A cell knows the cells it watches and the cells
// and listeners that watch it. Invalidation runs the on-dispose hooks at once;
// recomputation happens later, on the event loop (see Scope::flush).

#include <cstdint>
#include <type_traits>
#include <functional>
#include <memory>
#include <vector>

namespace velmora::state {

class Scope;

// Something outside the graph (a widget, a test) that wants to hear of changes.
struct ListenerToken {
    std::function<void()> onChange;
};

// "Equal" for the notification rules: the type's own equality where it has one
// (shared pointers compare by identity), otherwise never equal.
template <class T>
bool sameValue(const T &a, const T &b)
{
    if constexpr (requires { { a == b } ; })
        return a == b;
    else
        return false;
}

class CellBase : public std::enable_shared_from_this<CellBase> {
public:
    CellBase(Scope &scope, std::uint64_t order);
    virtual ~CellBase();
    CellBase(const CellBase &) = delete;
    CellBase &operator=(const CellBase &) = delete;

    Scope &scope() const { return m_scope; }
    std::uint64_t order() const { return m_order; }
    std::uint64_t generation() const { return m_generation; }
    bool isStale() const { return m_stale; }
    bool isDisposed() const { return m_disposed; }

    // Brings the cell up to date if it is stale (first use, or invalidated).
    void ensureFresh();
    // Marks the value stale and runs on-dispose hooks; seamless for an
    // invalidation of the cell itself, plain when a watched cell changed.
    void markStale(bool seamless);
    // Tells watching cells and listeners that the value changed.
    void notifyChanged();

    void addDependency(CellBase *dependency);
    void addListener(const std::shared_ptr<ListenerToken> &token);
    void addDisposer(std::function<void()> disposer);
    bool hasWatchers() const;
    // Scope end: run the hooks, drop every link, ignore late results.
    void dispose();

protected:
    virtual void compute(bool seamless) = 0;

private:
    void runDisposers();
    void unlinkDependencies();

    Scope &m_scope;
    std::uint64_t m_order;
    std::uint64_t m_generation = 0;
    bool m_stale = true;
    bool m_pendingSeamless = false;
    bool m_computedOnce = false;
    bool m_disposed = false;
    std::vector<CellBase *> m_dependencies;
    std::vector<CellBase *> m_dependents;
    std::vector<std::weak_ptr<ListenerToken>> m_listeners;
    std::vector<std::function<void()>> m_disposers;
};

} // namespace velmora::state
