// The submodule tovi.abi: ABI, a contract ABI loaded from JSON text and validated.
#include "module.hpp"
#include "support/binding.hpp"
#include "support/classes.hpp"
#include "support/errors.hpp"
#include "support/stack.hpp"

namespace tovi::py {
namespace {

using PyABI = Instance<ABI>;

PyObject* abi_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard(
        [&]() -> PyObject* {
            static const char* const params[] = {"abi_definition"};
            std::string_view text;
            if (!bind_one_str("ABI", params, args, kwargs, text)) return nullptr;
            if (!ensure_stack_for_json()) return nullptr;
            auto abi = ABI::from_str(text);
            if (!abi) return raise(PyExc_ValueError, abi.error());
            return make_instance(type, std::move(*abi));
        },
        nullptr);
}

// The prefix names tovi.api although the class lives in tovi.abi: that is the text
// this class has always shown.
PyObject* abi_repr(PyObject* self) {
    return guard(
        [&]() -> PyObject* {
            SharedBorrow borrow(instance<ABI>(self)->borrow);
            if (!borrow) return nullptr;
            return new_str("<tovi.api.ABI: " + instance<ABI>(self)->value.debug_string() + ">");
        },
        nullptr);
}

PyType_Slot abi_slots[] = {
    {Py_tp_doc, const_cast<char*>("ABI(abi_definition)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(abi_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<ABI>)},
    {Py_tp_repr, reinterpret_cast<void*>(abi_repr)},
    {0, nullptr},
};

PyType_Spec abi_spec = {"tovi.abi.ABI", sizeof(PyABI), 0, class_flags, abi_slots};

TypeSlot& abi_slot() {
    static TypeSlot slot(&abi_spec);
    return slot;
}

}  // namespace

bool is_abi(PyObject* obj) { return abi_slot().is_instance(obj); }

BorrowFlag& abi_borrow(PyObject* obj) { return instance<ABI>(obj)->borrow; }

const ABI& abi_value(PyObject* obj) { return instance<ABI>(obj)->value; }

int exec_abi(PyObject* module) { return add_class(module, abi_slot()); }

}  // namespace tovi::py
