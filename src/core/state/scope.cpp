#include "state/scope.h"

#include <QTimer>

#include <algorithm>

namespace velmora::state {

Scope::Scope(QObject *parent) : QObject(parent) {}

Scope::~Scope() { dispose(); }

void Scope::dispose()
{
    if (m_disposed) return;
    std::vector<std::shared_ptr<CellBase>> all;
    for (auto &[key, cell] : m_cells)
        if (cell) all.push_back(cell);
    for (auto &visit : m_familyVisitors) visit(all);
    std::ranges::sort(all, std::greater{}, &CellBase::order);
    for (auto &cell : all) cell->dispose();
    m_disposed = true;
    m_pendingCells.clear();
    m_pendingListeners.clear();
    m_families.clear();
    m_familyVisitors.clear();
    m_cells.clear();
}

void Scope::scheduleRecompute(CellBase *cell)
{
    m_pendingCells.push_back(cell->weak_from_this());
    requestFlush();
}

void Scope::queueListener(const std::weak_ptr<ListenerToken> &listener)
{
    m_pendingListeners.push_back(listener);
    requestFlush();
}

void Scope::requestFlush()
{
    if (m_flushRequested || m_flushing || m_disposed) return;
    m_flushRequested = true;
    QTimer::singleShot(0, this, [this] { flush(); });
}

void Scope::flush()
{
    if (m_flushing || m_disposed) return;
    m_flushing = true;
    m_flushRequested = false;
    // Two passes, repeated until quiet: first bring every stale watched cell
    // up to date (oldest first, so sources settle before what derives from
    // them), then tell listeners once each.
    while (!m_pendingCells.empty() || !m_pendingListeners.empty()) {
        while (!m_pendingCells.empty()) {
            auto pending = std::exchange(m_pendingCells, {});
            std::vector<std::shared_ptr<CellBase>> cells;
            for (auto &weak : pending)
                if (auto cell = weak.lock()) cells.push_back(cell);
            std::ranges::sort(cells, std::less{}, &CellBase::order);
            for (auto &cell : cells)
                if (!m_disposed && cell->isStale() && cell->hasWatchers()) cell->ensureFresh();
        }
        auto listeners = std::exchange(m_pendingListeners, {});
        std::vector<std::shared_ptr<ListenerToken>> unique;
        for (auto &weak : listeners)
            if (auto l = weak.lock(); l && std::ranges::find(unique, l) == unique.end()) unique.push_back(l);
        for (auto &l : unique) {
            if (m_disposed) break;
            l->onChange();
        }
    }
    m_flushing = false;
}

} // namespace velmora::state
