/*
 * Helpers for the module's classes and functions that need no template. to_py turns a Name into
 * its text. class_repr builds the "<module.Class: text>" form from the class's __module__ and name
 * at each call. add_function creates a builtin function bound to a module and adds it under its
 * method name.
 */
#include "support/classes.hpp"

#include <string>

namespace tovi::py {

PyObject* to_py(Name name) {
    char buf[13];
    // write_text returns the character count, which is passed as the length, so buf needs no
    // terminator.
    return PyUnicode_FromStringAndSize(buf, static_cast<Py_ssize_t>(name.write_text(buf)));
}

PyObject* class_repr(PyObject* self, std::string_view text) {
    PyTypeObject* type = Py_TYPE(self);
    Ref module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    if (!module) return nullptr;
    std::string_view module_text;
    if (!PyUnicode_Check(module.get()) || !str_view(module.get(), module_text)) {
        if (!PyErr_Occurred()) raise_own(Op::Any, Failure::ModuleNameNotText);
        return nullptr;
    }
    // Keeps the part before the first dot ("tovi.chain" gives "tovi"); without a dot, npos keeps
    // the whole text.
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

int add_function(PyObject* module, PyMethodDef* def) {
    Ref module_name(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    // The module's name becomes the function's __module__; PyModule_AddObjectRef does not steal,
    // so the Ref drops this reference.
    Ref function(PyCFunction_NewEx(def, nullptr, module_name.get()));
    if (!function) return -1;
    return PyModule_AddObjectRef(module, def->ml_name, function.get());
}

}  // namespace tovi::py
