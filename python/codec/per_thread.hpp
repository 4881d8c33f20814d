// Per-thread tables of the codec (kept plans, recent names), reached in one load.
//
// A plain `thread_local` object in a module that is loaded at run time is found through
// a call into the dynamic loader (__tls_get_addr) at every use, plus a check that it was
// constructed; packing one action used five of them. Here each table is a heap object
// behind one pointer in the initial-exec TLS model: a load from the thread's own block.
// Those pointers (a few of them, eight bytes each) take room from the small surplus of
// static TLS that the loader keeps for modules loaded later; the tables themselves do not.
#pragma once

#include <memory>

namespace tovi::py::codec {

namespace per_thread_detail {

template <class T>
inline thread_local T* current [[gnu::tls_model("initial-exec")]] = nullptr;

// Made on the thread's first use; destroyed when the thread ends.
template <class T>
[[gnu::noinline]] T& make() {
    struct Owner {
        std::unique_ptr<T> table = std::make_unique<T>();
        ~Owner() { current<T> = nullptr; }
    };
    thread_local Owner owner;
    current<T> = owner.table.get();
    return *current<T>;
}

}  // namespace per_thread_detail

// This thread's T.
template <class T>
[[gnu::always_inline]] inline T& per_thread() {
    if (T* t = per_thread_detail::current<T>) [[likely]]
        return *t;
    return per_thread_detail::make<T>();
}

}  // namespace tovi::py::codec
