#pragma once
// The five cell kinds: value, mutable state, notifier, async (and async family,
// which is an async cell per key). Each follows its own notification rule.

#include "state/async_value.h"
#include "state/scope.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace velmora::state {

// ---- value cell -------------------------------------------------------------

template <class T>
class ValueCell : public CellBase {
public:
    using Compute = std::function<T(Ref)>;

    template <class P>
    ValueCell(Scope &scope, std::uint64_t order, const P &provider)
        : CellBase(scope, order), m_compute(provider.compute)
    {
    }

    // Raises the computation's error in the watcher or reader.
    T get() const
    {
        if (m_error) std::rethrow_exception(m_error);
        return *m_value;
    }

protected:
    void compute(bool) override
    {
        const bool hadValue = m_value.has_value() || m_error;
        std::optional<T> next;
        std::exception_ptr error;
        try {
            next = m_compute(Ref(scope(), weak_from_this(), generation()));
        } catch (...) {
            error = std::current_exception();
        }
        const bool same = !error && !m_error && m_value && next && sameValue(*m_value, *next);
        m_value = std::move(next);
        m_error = error;
        if (hadValue && !same) notifyChanged();
    }

private:
    Compute m_compute;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

// ---- mutable state cell -----------------------------------------------------

template <class T>
class StateCell : public CellBase {
public:
    template <class P>
    StateCell(Scope &scope, std::uint64_t order, const P &provider)
        : CellBase(scope, order), m_initial(provider.initial)
    {
    }

    T get() const { return *m_value; }

    void set(T value)
    {
        if (m_value && sameValue(*m_value, value)) return;
        m_value = std::move(value);
        notifyChanged();
    }

protected:
    void compute(bool) override
    {
        const bool hadValue = m_value.has_value();
        m_value = m_initial(Ref(scope(), weak_from_this(), generation()));
        if (hadValue) notifyChanged();
    }

private:
    std::function<T(Ref)> m_initial;
    std::optional<T> m_value;
};

// ---- notifier cell ----------------------------------------------------------

// Base of the state holders of notifier cells. Assigning a state that is not
// the very same one notifies the cell's watchers.
template <class S>
class Notifier {
public:
    using State = S;
    virtual ~Notifier() = default;

    const S &state() const { return m_state; }

    void setState(S next)
    {
        const bool same = m_hasState && sameValue(m_state, next);
        m_state = std::move(next);
        m_hasState = true;
        if (!same && m_onChange) m_onChange();
    }

    void attach(std::function<void()> onChange) { m_onChange = std::move(onChange); }

protected:
    explicit Notifier(S initial) : m_state(std::move(initial)), m_hasState(true) {}

private:
    S m_state;
    bool m_hasState = false;
    std::function<void()> m_onChange;
};

template <class N>
class NotifierCell : public CellBase {
public:
    using State = typename N::State;

    template <class P>
    NotifierCell(Scope &scope, std::uint64_t order, const P &provider)
        : CellBase(scope, order), m_create(provider.create)
    {
    }
    ~NotifierCell() override
    {
        if (m_holder) m_holder->attach({});
    }

    State get() const { return m_holder->state(); }
    N &holder() const { return *m_holder; }

protected:
    void compute(bool) override
    {
        const bool hadHolder = m_holder != nullptr;
        if (m_holder) m_holder->attach({});
        m_holder = m_create(Ref(scope(), weak_from_this(), generation()));
        m_holder->attach([this] { notifyChanged(); });
        if (hadHolder) notifyChanged();
    }

private:
    std::function<std::shared_ptr<N>(Ref)> m_create;
    std::shared_ptr<N> m_holder;
};

// ---- async cell -------------------------------------------------------------

template <class T>
class AsyncCell : public CellBase {
public:
    using Compute = std::function<QCoro::Task<T>(Ref)>;

    template <class P>
    AsyncCell(Scope &scope, std::uint64_t order, const P &provider)
        : CellBase(scope, order), m_compute(provider.bind())
    {
    }

    AsyncValue<T> get() const { return m_value; }

protected:
    void compute(bool seamless) override
    {
        const auto gen = generation();
        if (m_started) {
            if (seamless && !m_value.isLoadingState())
                assign(m_value.asReloading());
            else
                assign(AsyncValue<T>::loading(m_value.carriedData(), m_value.error()));
        }
        m_started = true;
        drive(std::static_pointer_cast<AsyncCell>(shared_from_this()), gen, m_compute,
              Ref(scope(), weak_from_this(), gen));
    }

private:
    // Runs one computation; its result is kept only if nothing superseded it.
    static QCoro::Task<> drive(std::weak_ptr<AsyncCell> weak, std::uint64_t gen, Compute compute, Ref ref)
    {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value = co_await compute(ref);
        } catch (...) {
            error = std::current_exception();
        }
        auto self = weak.lock();
        if (!self || self->isDisposed() || self->generation() != gen || self->isStale()) co_return;
        if (error)
            self->assign(AsyncValue<T>::error(error, self->m_value.carriedData()));
        else
            self->assign(AsyncValue<T>::data(std::move(*value)));
    }

    // Entering or leaving loading notifies, as does every new data or error.
    void assign(AsyncValue<T> next)
    {
        const bool notify = !(m_value.isLoading() && next.isLoading());
        m_value = std::move(next);
        if (notify) notifyChanged();
    }

    Compute m_compute;
    AsyncValue<T> m_value = AsyncValue<T>::loading();
    bool m_started = false;
};

} // namespace velmora::state
