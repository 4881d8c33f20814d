#include "support/binding.hpp"

#include <string>

#include "support/errors.hpp"

namespace tovi::py {
namespace {

bool too_many_positional(const Params& p, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd %s given", p.display, p.count,
                 p.count == 1 ? "" : "s", given, given == 1 ? "was" : "were");
    return false;
}

bool missing(const Params& p, PyObject** out) {
    std::string names;
    Py_ssize_t n = 0;
    for (Py_ssize_t i = 0; i < p.count; ++i)
        if (out[i] == nullptr) ++n;
    Py_ssize_t seen = 0;
    for (Py_ssize_t i = 0; i < p.count; ++i) {
        if (out[i] != nullptr) continue;
        if (seen > 0) names += n == 2 ? " and " : (seen == n - 1 ? ", and " : ", ");
        names += '\'';
        names += p.names[i];
        names += '\'';
        ++seen;
    }
    PyErr_Format(PyExc_TypeError, "%s() missing %zd required positional argument%s: %s", p.display, n,
                 n == 1 ? "" : "s", names.c_str());
    return false;
}

// Places one keyword argument; false with TypeError set when it does not fit.
bool place_keyword(const Params& p, PyObject* key, PyObject* value, PyObject** out) {
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", p.display);
        return false;
    }
    for (Py_ssize_t i = 0; i < p.count; ++i) {
        if (PyUnicode_CompareWithASCIIString(key, p.names[i]) != 0) continue;
        if (out[i] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", p.display, p.names[i]);
            return false;
        }
        out[i] = value;
        return true;
    }
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", p.display, key);
    return false;
}

bool check_complete(const Params& p, PyObject** out) {
    for (Py_ssize_t i = 0; i < p.count; ++i)
        if (out[i] == nullptr) return missing(p, out);
    return true;
}

}  // namespace

bool bind_args(const Params& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    nargs = PyVectorcall_NARGS(nargs);
    if (nargs > p.count) return too_many_positional(p, nargs);
    Py_ssize_t i = 0;
    for (; i < nargs; ++i) out[i] = args[i];
    for (; i < p.count; ++i) out[i] = nullptr;
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k)
            if (!place_keyword(p, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out)) return false;
    }
    return check_complete(p, out);
}

bool bind_args(const Params& p, PyObject* args, PyObject* kwargs, PyObject** out) {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs > p.count) return too_many_positional(p, nargs);
    Py_ssize_t i = 0;
    for (; i < nargs; ++i) out[i] = PyTuple_GET_ITEM(args, i);
    for (; i < p.count; ++i) out[i] = nullptr;
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value))
            if (!place_keyword(p, key, value, out)) return false;
    }
    return check_complete(p, out);
}

bool expect_str(PyObject* obj, const char* param) {
    if (PyUnicode_Check(obj)) return true;
    raise_not_instance(obj, "str", param);
    return false;
}

}  // namespace tovi::py

namespace tovi::py {

bool bind_one_str(const char* display, const char* const* param_name, PyObject* args, PyObject* kwargs,
                  std::string_view& text) {
    PyObject* arg;
    if (!bind_args(Params{display, param_name, 1}, args, kwargs, &arg)) return false;
    if (!expect_str(arg, param_name[0])) return false;
    if (!str_view(arg, text)) {
        add_processing_note(param_name[0]);
        return false;
    }
    return true;
}

}  // namespace tovi::py
