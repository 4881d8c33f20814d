/*
 * Records the ident of Python's main thread, as given by threading.main_thread(), so
 * on_main_thread can compare the calling thread against it; until remember_main_thread succeeds,
 * no thread counts as main.
 */
#include "support/detach.hpp"

#include <atomic>

#include "support/ref.hpp"

namespace tovi::py {
namespace {

// Zero means not yet recorded.
std::atomic<unsigned long> main_thread_ident{0};

}  // namespace

bool on_main_thread() noexcept {
    const unsigned long main = main_thread_ident.load(std::memory_order_relaxed);
    return main != 0 && PyThread_get_thread_ident() == main;
}

int remember_main_thread() {
    Ref threading(PyImport_ImportModule("threading"));
    if (!threading) return -1;
    Ref main(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
    if (!main) return -1;
    Ref ident(PyObject_GetAttrString(main.get(), "ident"));
    if (!ident) return -1;
    const unsigned long value = PyLong_AsUnsignedLong(ident.get());
    // An all-ones result is only a failure if an exception is also set.
    if (value == static_cast<unsigned long>(-1) && PyErr_Occurred()) return -1;
    main_thread_ident.store(value, std::memory_order_relaxed);
    return 0;
}

}  // namespace tovi::py
