#pragma once
// Binds cells to an object's lifetime (a widget, usually): the object watches
// cells through the observer and its refresh runs when any of them changes.
// Each refresh starts a new round of watches, so cells that the refresh no
// longer watches stop calling it. Destroying the object unsubscribes.

#include "state/scope.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace velmora::state {

class CellObserver : public QObject {
    Q_OBJECT
public:
    CellObserver(Scope &scope, QObject *owner, std::function<void()> refresh);

    template <class P>
    auto watch(const P &provider)
    {
        auto &c = m_scope->cell(provider);
        c.ensureFresh();
        c.addListener(m_token);
        return c.get();
    }

    Scope &scope() const { return *m_scope; }

private:
    void onChange();

    QPointer<Scope> m_scope;
    std::function<void()> m_refresh;
    std::shared_ptr<ListenerToken> m_token;
};

} // namespace velmora::state
