#include "support/classes.hpp"

#include <string>

namespace tovi::py {

PyObject* class_repr(PyObject* self, std::string_view text) {
    PyTypeObject* type = Py_TYPE(self);
    Ref module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    if (!module) return nullptr;
    std::string_view module_text;
    if (!PyUnicode_Check(module.get()) || !str_view(module.get(), module_text)) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "__module__ is not a str");
        return nullptr;
    }
    module_text = module_text.substr(0, module_text.find('.'));
    Ref name(PyType_GetName(type));
    if (!name) return nullptr;
    std::string_view name_text;
    if (!str_view(name.get(), name_text)) return nullptr;
    std::string out;
    out.reserve(module_text.size() + name_text.size() + text.size() + 5);
    out += '<';
    out += module_text;
    out += '.';
    out += name_text;
    out += ": ";
    out += text;
    out += '>';
    return new_str(out);
}

int add_class(PyObject* module, TypeSlot& slot) {
    PyTypeObject* type = slot.get();
    if (type == nullptr) return -1;
    return PyModule_AddType(module, type);
}

}  // namespace tovi::py
