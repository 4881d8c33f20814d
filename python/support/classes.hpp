// Heap types from type specifications, created once per process and cached; instances
// that hold exactly one core value and the borrow flag.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "support/borrow.hpp"
#include "support/errors.hpp"
#include "support/ref.hpp"

namespace tovi::py {

// Flags every class of the module shares: immutable type, no subclassing (no
// Py_TPFLAGS_BASETYPE), no instance dictionary and no weak references (no offsets).
inline constexpr unsigned long class_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;

// One class object for the whole process: created on first use under a lock that
// detaches the waiting thread, then reused.
class TypeSlot {
public:
    explicit TypeSlot(PyType_Spec* spec) noexcept : spec_(spec) {}

    // Borrowed reference to the class, or null with an exception set.
    PyTypeObject* get() {
        if (PyTypeObject* t = type_.load(std::memory_order_acquire)) return t;
        PyMutex_Lock(&mutex_);
        PyTypeObject* t = type_.load(std::memory_order_relaxed);
        if (t == nullptr) {
            t = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(spec_));
            if (t != nullptr) type_.store(t, std::memory_order_release);  // kept for the process
        }
        PyMutex_Unlock(&mutex_);
        return t;
    }

    bool is_instance(PyObject* obj) {
        PyTypeObject* t = type_.load(std::memory_order_acquire);
        return t != nullptr && Py_IS_TYPE(obj, t);  // classes are final: no subclasses
    }

private:
    PyType_Spec* spec_;
    std::atomic<PyTypeObject*> type_{nullptr};
    PyMutex mutex_{};
};

template <class Core>
struct Instance {
    PyObject_HEAD
    BorrowFlag borrow;
    Core value;
};

template <class Core>
Instance<Core>* instance(PyObject* self) noexcept {
    return reinterpret_cast<Instance<Core>*>(self);
}

// A new instance of `type` holding `value`; null with an exception set on failure.
template <class Core>
PyObject* make_instance(PyTypeObject* type, Core&& value) {
    PyObject* obj = type->tp_alloc(type, 0);
    if (obj == nullptr) return nullptr;
    auto* self = instance<std::remove_cvref_t<Core>>(obj);
    new (&self->borrow) BorrowFlag();
    new (&self->value) std::remove_cvref_t<Core>(std::forward<Core>(value));
    return obj;
}

template <class Core>
void dealloc_instance(PyObject* obj) {
    auto* self = instance<Core>(obj);
    self->value.~Core();
    self->borrow.~BorrowFlag();
    PyTypeObject* type = Py_TYPE(obj);
    type->tp_free(obj);
    Py_DECREF(type);
}

// "<tovi.Name: text>": the first dot-separated part of the class's __module__, read at
// each call, then the class name and the text form.
PyObject* class_repr(PyObject* self, std::string_view text);

// A METH_FASTCALL | METH_KEYWORDS function as a method-table entry.
template <class F>
PyCFunction as_method(F* f) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The rich comparison of every class that defines equality and no ordering: `==` asks
// `Equals` (1 equal, 0 not, -1 with an exception set), `!=` negates Python's own `==`
// between the same objects, orderings are not supported (NotImplemented).
template <int (*Equals)(PyObject* self, PyObject* other)>
PyObject* equality_compare(PyObject* self, PyObject* other, int op) noexcept {
    return guard(
        [&]() -> PyObject* {
            switch (op) {
                case Py_EQ: {
                    const int eq = Equals(self, other);
                    if (eq < 0) return nullptr;
                    return PyBool_FromLong(eq);
                }
                case Py_NE: {
                    Ref eq(PyObject_RichCompare(self, other, Py_EQ));
                    if (!eq) return nullptr;
                    const int truth = PyObject_IsTrue(eq.get());
                    if (truth < 0) return nullptr;
                    return PyBool_FromLong(!truth);
                }
                case Py_LT:
                case Py_LE:
                case Py_GT:
                case Py_GE: Py_RETURN_NOTIMPLEMENTED;
                default: tovi::fatal("invalid compareop");
            }
        },
        nullptr);
}

// Adds the class of `slot` to `module` under its name.
int add_class(PyObject* module, TypeSlot& slot);

}  // namespace tovi::py
