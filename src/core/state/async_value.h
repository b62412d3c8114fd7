#pragma once
// The value of an async cell: loading, data or error. A loading value may carry
// the previous data and error; a data or error value may be "reloading" while a
// seamless recomputation runs.

#include <exception>
#include <optional>
#include <utility>

namespace velmora::state {

template <class T>
class AsyncValue {
public:
    enum class Kind { Loading, Data, Error };

    static AsyncValue loading(std::optional<T> previousData = {}, std::exception_ptr previousError = {})
    {
        AsyncValue v(Kind::Loading);
        v.m_data = std::move(previousData);
        v.m_error = std::move(previousError);
        return v;
    }
    static AsyncValue data(T value)
    {
        AsyncValue v(Kind::Data);
        v.m_data = std::move(value);
        return v;
    }
    static AsyncValue error(std::exception_ptr error, std::optional<T> previousData = {})
    {
        AsyncValue v(Kind::Error);
        v.m_error = std::move(error);
        v.m_data = std::move(previousData);
        return v;
    }

    Kind kind() const { return m_kind; }
    bool isLoadingState() const { return m_kind == Kind::Loading; }
    bool hasData() const { return m_kind == Kind::Data; }
    bool hasError() const { return m_kind == Kind::Error; }
    // Loading in the sense of the notification rules: plain loading, or a data
    // or error value whose seamless reload is under way.
    bool isLoading() const { return m_kind == Kind::Loading || m_reloading; }
    bool isReloading() const { return m_reloading; }
    std::exception_ptr error() const { return m_error; }
    const std::optional<T> &carriedData() const { return m_data; }

    AsyncValue asReloading() const
    {
        AsyncValue v = *this;
        v.m_reloading = true;
        return v;
    }

    // render-by-state
    template <class D, class E, class L>
    auto when(D &&onData, E &&onError, L &&onLoading) const
    {
        switch (m_kind) {
        case Kind::Data: return onData(*m_data);
        case Kind::Error: return onError(m_error);
        case Kind::Loading: break;
        }
        return onLoading();
    }

    // render-by-state, keeping what was shown during a plain recomputation
    template <class D, class E, class L>
    auto whenSkipLoadingOnReload(D &&onData, E &&onError, L &&onLoading) const
    {
        if (m_kind == Kind::Loading) {
            if (m_error) return onError(m_error);
            if (m_data) return onData(*m_data);
            return onLoading();
        }
        return when(onData, onError, onLoading);
    }

    // value accessor: raises a stored error unless previous data is carried
    std::optional<T> value() const
    {
        if (m_kind == Kind::Error && !m_data) std::rethrow_exception(m_error);
        return m_data;
    }

    // lenient value accessor: never raises
    std::optional<T> valueOrNull() const { return m_data; }

    // data-or-fallback
    template <class D, class F>
    auto maybeWhen(D &&onData, F &&fallback) const
    {
        if (m_kind == Kind::Data) return onData(*m_data);
        return fallback();
    }

private:
    explicit AsyncValue(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    std::optional<T> m_data;
    std::exception_ptr m_error;
    bool m_reloading = false;
};

} // namespace velmora::state
