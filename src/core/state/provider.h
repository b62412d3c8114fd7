#pragma once
// Provider descriptors: global constants that hold a cell's computation.
//
//   inline const Provider<ApiServicePtr> apiServiceProvider{[](Ref ref) { ... }};
//   inline const FutureProviderFamily<TaskDetailPtr, QString> taskDetailProvider{...};
//   ref.watch(taskDetailProvider(id));
//
// Families key their members by the key type's ordering; shared pointers order
// by address, which gives identity keys for records without value equality.

#include "state/cells.h"

#include <functional>
#include <memory>

namespace velmora::state {

template <class T>
struct Provider {
    using CellType = ValueCell<T>;
    std::function<T(Ref)> compute;
    std::shared_ptr<CellBase> &slotIn(Scope &scope) const { return scope.slotFor(this); }
};

template <class T>
struct StateProvider {
    using CellType = StateCell<T>;
    std::function<T(Ref)> initial;
    std::shared_ptr<CellBase> &slotIn(Scope &scope) const { return scope.slotFor(this); }
};

template <class N>
struct NotifierProvider {
    using CellType = NotifierCell<N>;
    std::function<std::shared_ptr<N>(Ref)> create;
    std::shared_ptr<CellBase> &slotIn(Scope &scope) const { return scope.slotFor(this); }
};

template <class T>
struct FutureProvider {
    using CellType = AsyncCell<T>;
    std::function<QCoro::Task<T>(Ref)> compute;
    std::shared_ptr<CellBase> &slotIn(Scope &scope) const { return scope.slotFor(this); }
    std::function<QCoro::Task<T>(Ref)> bind() const { return compute; }
};

template <class T, class K>
struct FutureProviderFamily {
    std::function<QCoro::Task<T>(Ref, K)> compute;

    struct Member {
        using CellType = AsyncCell<T>;
        const FutureProviderFamily *family;
        K key;
        std::shared_ptr<CellBase> &slotIn(Scope &scope) const { return scope.slotFor(family, key); }
        std::function<QCoro::Task<T>(Ref)> bind() const
        {
            return [f = family, k = key](Ref ref) { return f->compute(std::move(ref), k); };
        }
    };

    Member operator()(K key) const { return Member{this, std::move(key)}; }
};

} // namespace velmora::state
