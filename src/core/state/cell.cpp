#include "state/cell.h"

#include "state/scope.h"

#include <algorithm>

namespace velmora::state {

CellBase::CellBase(Scope &scope, std::uint64_t order) : m_scope(scope), m_order(order) {}

CellBase::~CellBase()
{
    unlinkDependencies();
    for (auto *dependent : m_dependents) std::erase(dependent->m_dependencies, this);
}

void CellBase::ensureFresh()
{
    if (!m_stale || m_disposed) return;
    m_stale = false;
    const bool seamless = m_computedOnce && m_pendingSeamless;
    m_computedOnce = true;
    compute(seamless);
}

void CellBase::markStale(bool seamless)
{
    if (m_disposed) return;
    m_pendingSeamless = m_stale ? (m_pendingSeamless && seamless) : seamless;
    ++m_generation; // results of a computation still running are now superseded
    m_stale = true;
    runDisposers();
    unlinkDependencies();
    if (hasWatchers()) m_scope.scheduleRecompute(this);
}

void CellBase::notifyChanged()
{
    if (m_disposed) return;
    const auto dependents = m_dependents; // marking stale unlinks
    for (auto *dependent : dependents) dependent->markStale(false);
    std::erase_if(m_listeners, [](const auto &l) { return l.expired(); });
    for (const auto &listener : m_listeners) m_scope.queueListener(listener);
}

void CellBase::addDependency(CellBase *dependency)
{
    if (dependency == this || std::ranges::find(m_dependencies, dependency) != m_dependencies.end()) return;
    m_dependencies.push_back(dependency);
    dependency->m_dependents.push_back(this);
}

void CellBase::addListener(const std::shared_ptr<ListenerToken> &token)
{
    std::erase_if(m_listeners, [](const auto &l) { return l.expired(); });
    for (const auto &l : m_listeners)
        if (l.lock() == token) return;
    m_listeners.push_back(token);
}

void CellBase::addDisposer(std::function<void()> disposer) { m_disposers.push_back(std::move(disposer)); }

bool CellBase::hasWatchers() const
{
    return !m_dependents.empty()
        || std::ranges::any_of(m_listeners, [](const auto &l) { return !l.expired(); });
}

void CellBase::dispose()
{
    if (m_disposed) return;
    ++m_generation;
    runDisposers();
    m_disposed = true;
}

void CellBase::runDisposers()
{
    auto disposers = std::exchange(m_disposers, {});
    for (auto &disposer : disposers) disposer();
}

void CellBase::unlinkDependencies()
{
    for (auto *dependency : m_dependencies) std::erase(dependency->m_dependents, this);
    m_dependencies.clear();
}

} // namespace velmora::state
