#include "state/cell_observer.h"

namespace velmora::state {

CellObserver::CellObserver(Scope &scope, QObject *owner, std::function<void()> refresh)
    : QObject(owner), m_scope(&scope), m_refresh(std::move(refresh))
{
    m_token = std::make_shared<ListenerToken>(ListenerToken{[this] { onChange(); }});
}

void CellObserver::onChange()
{
    if (!m_scope || m_scope->isDisposed()) return;
    // A fresh token: the cells watched by the coming refresh subscribe again,
    // the others fall away with the old token.
    auto previous = std::exchange(m_token, std::make_shared<ListenerToken>(ListenerToken{[this] { onChange(); }}));
    m_refresh();
}

} // namespace velmora::state
