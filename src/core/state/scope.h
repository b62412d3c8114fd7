#pragma once
// The state scope owns every cell of one window. Cells are made on first use and
// live until the scope ends. Providers are constant descriptors; the scope keys
// their cells by the descriptor's address (and, for families, by the key).

#include "state/cell.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace velmora::state {

class ScopeDisposedError : public std::logic_error {
public:
    ScopeDisposedError() : std::logic_error("Bad state: the state scope has ended") {}
};

class Scope : public QObject {
    Q_OBJECT
public:
    explicit Scope(QObject *parent = nullptr);
    ~Scope() override;

    // Runs every on-dispose hook (newest cell first) and forgets all cells.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    // The cell of a provider or family member, made (not computed) on first use.
    template <class P>
    auto &cell(const P &provider)
    {
        if (m_disposed) throw ScopeDisposedError();
        using CellType = typename P::CellType;
        auto &slot = provider.slotIn(*this);
        if (!slot) slot = std::make_shared<CellType>(*this, m_nextOrder++, provider);
        return static_cast<CellType &>(*slot);
    }

    // The cell if it exists, else nullptr; never makes one.
    template <class P>
    typename P::CellType *existing(const P &provider)
    {
        if (m_disposed) return nullptr;
        auto &slot = provider.slotIn(*this);
        return static_cast<typename P::CellType *>(slot.get());
    }

    template <class P>
    auto read(const P &provider)
    {
        auto &c = cell(provider);
        c.ensureFresh();
        return c.get();
    }

    // Seamless invalidation of the cell itself; a cell never made is left alone.
    template <class P>
    void invalidate(const P &provider)
    {
        if (auto *c = existing(provider)) c->markStale(true);
    }

    template <class P>
    auto &notifier(const P &provider)
    {
        auto &c = cell(provider);
        c.ensureFresh();
        return c.holder();
    }

    template <class P, class V>
    void setState(const P &provider, V &&value)
    {
        auto &c = cell(provider);
        c.ensureFresh();
        c.set(std::forward<V>(value));
    }

    // Slots: a plain provider has one; a family has a keyed table of them.
    std::shared_ptr<CellBase> &slotFor(const void *provider) { return m_cells[provider]; }
    template <class Key>
    std::shared_ptr<CellBase> &slotFor(const void *family, const Key &key)
    {
        using Table = std::map<Key, std::shared_ptr<CellBase>>;
        auto &erased = m_families[family];
        if (!erased) {
            auto table = std::make_shared<Table>();
            erased = table;
            m_familyVisitors.push_back([weak = std::weak_ptr<Table>(table)](auto &out) {
                if (auto t = weak.lock())
                    for (auto &[k, cell] : *t)
                        if (cell) out.push_back(cell);
            });
        }
        return (*std::static_pointer_cast<Table>(erased))[key];
    }

    // Called by cells.
    void scheduleRecompute(CellBase *cell);
    void queueListener(const std::weak_ptr<ListenerToken> &listener);

    // Processes pending recomputations and listener calls now (normally the
    // event loop does it). Tests use it to step the graph deterministically.
    void flush();

private:
    void requestFlush();

    std::unordered_map<const void *, std::shared_ptr<CellBase>> m_cells;
    std::unordered_map<const void *, std::shared_ptr<void>> m_families;
    std::vector<std::function<void(std::vector<std::shared_ptr<CellBase>> &)>> m_familyVisitors;
    std::vector<std::weak_ptr<CellBase>> m_pendingCells;
    std::vector<std::weak_ptr<ListenerToken>> m_pendingListeners;
    std::uint64_t m_nextOrder = 0;
    bool m_flushRequested = false;
    bool m_flushing = false;
    bool m_disposed = false;
};

// What a computation receives: watch, read, invalidate, on-dispose. It is a
// small handle, safe to copy into a coroutine; once the computation has been
// superseded (or the scope ended), watch no longer subscribes.
class Ref {
public:
    Ref(Scope &scope, std::weak_ptr<CellBase> self, std::uint64_t generation)
        : m_scope(&scope), m_self(std::move(self)), m_generation(generation)
    {
    }

    bool isCurrent() const
    {
        auto self = m_self.lock();
        return self && !self->isDisposed() && self->generation() == m_generation;
    }

    template <class P>
    auto watch(const P &provider)
    {
        auto &c = scope().cell(provider);
        c.ensureFresh();
        if (auto self = m_self.lock(); self && isCurrent()) self->addDependency(&c);
        return c.get();
    }

    template <class P>
    auto read(const P &provider) { return scope().read(provider); }

    template <class P>
    auto &notifier(const P &provider) { return scope().notifier(provider); }

    template <class P>
    void invalidate(const P &provider) { scope().invalidate(provider); }

    void onDispose(std::function<void()> hook)
    {
        if (auto self = m_self.lock(); self && isCurrent())
            self->addDisposer(std::move(hook));
        else
            hook(); // already superseded: release at once
    }

    Scope &scope() const
    {
        if (m_self.expired() || m_scope->isDisposed()) throw ScopeDisposedError();
        return *m_scope;
    }

private:
    Scope *m_scope;
    std::weak_ptr<CellBase> m_self;
    std::uint64_t m_generation;
};

} // namespace velmora::state
