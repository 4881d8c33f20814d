// tovi.Name: account, action and permission names.
#include "module.hpp"
#include "support/binding.hpp"
#include "support/classes.hpp"
#include "support/errors.hpp"
#include "tovi/name.hpp"

namespace tovi::py {
namespace {

using PyName = Instance<Name>;

PyObject* name_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard(
        [&]() -> PyObject* {
            static const char* const params[] = {"name"};
            std::string_view text;
            if (!bind_one_str("Name", params, args, kwargs, text)) return nullptr;
            auto name = Name::make(text);
            if (!name) return raise(PyExc_ValueError, name.error());
            return make_instance(type, *name);
        },
        nullptr);
}

// Calls of the class skip the argument tuple that tp_new needs; the same binding
// rules and messages apply.
PyObject* name_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    return guard(
        [&]() -> PyObject* {
            static const char* const params[] = {"name"};
            PyObject* arg;
            if (!bind_args(Params{"Name", params, 1}, args, PyVectorcall_NARGS(nargsf), kwnames, &arg)) return nullptr;
            if (!expect_str(arg, params[0])) return nullptr;
            std::string_view text;
            if (!str_view(arg, text)) {
                add_processing_note(params[0]);
                return nullptr;
            }
            auto name = Name::make(text);
            if (!name) return raise(PyExc_ValueError, name.error());
            return make_instance(reinterpret_cast<PyTypeObject*>(type), *name);
        },
        nullptr);
}

PyObject* name_str(PyObject* self) {
    SharedBorrow borrow(instance<Name>(self)->borrow);
    if (!borrow) return nullptr;
    char buf[13];
    return PyUnicode_FromStringAndSize(buf, static_cast<Py_ssize_t>(instance<Name>(self)->value.write_text(buf)));
}

PyObject* name_repr(PyObject* self) {
    SharedBorrow borrow(instance<Name>(self)->borrow);
    if (!borrow) return nullptr;
    char buf[13];
    const std::size_t n = instance<Name>(self)->value.write_text(buf);
    return class_repr(self, std::string_view(buf, n));
}

PyObject* name_bytes(PyObject* self, PyObject*) {
    SharedBorrow borrow(instance<Name>(self)->borrow);
    if (!borrow) return nullptr;
    std::uint64_t v = instance<Name>(self)->value.value();
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(&v), 8);  // little-endian host
}

TypeSlot& name_slot();

int name_equals(PyObject* self, PyObject* other) {
    SharedBorrow borrow(instance<Name>(self)->borrow);
    if (!borrow) return -1;
    const Name mine = instance<Name>(self)->value;
    if (PyUnicode_Check(other)) {
        std::string_view text;
        const int usable = comparable_text(other, text);
        return usable <= 0 ? usable : mine.equals_text(text);
    }
    if (name_slot().is_instance(other)) {
        SharedBorrow theirs(instance<Name>(other)->borrow);
        if (!theirs) return -1;
        return mine == instance<Name>(other)->value;
    }
    return 0;
}

PyMethodDef name_methods[] = {
    {"__bytes__", name_bytes, METH_NOARGS, PyDoc_STR("__bytes__($self)\n--\n\n")},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot name_slots[] = {
    {Py_tp_doc, const_cast<char*>("Name(name)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(name_new)},
    {Py_tp_vectorcall, reinterpret_cast<void*>(name_vectorcall)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<Name>)},
    {Py_tp_str, reinterpret_cast<void*>(name_str)},
    {Py_tp_repr, reinterpret_cast<void*>(name_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(equality_compare<name_equals>)},
    {Py_tp_methods, name_methods},
    {0, nullptr},
};

PyType_Spec name_spec = {"tovi.Name", sizeof(PyName), 0, class_flags, name_slots};

TypeSlot& name_slot() {
    static TypeSlot slot(&name_spec);
    return slot;
}

}  // namespace

int add_name_class(PyObject* module) { return add_class(module, name_slot()); }

}  // namespace tovi::py
