// Argument binding shared by every constructor, method and function: positional or
// keyword arguments under the names of the call signature, with CPython's wording for
// binding errors. Every parameter of this module is required.
#pragma once

#include "support/ref.hpp"

namespace tovi::py {

struct Params {
    const char* display;  // "Name" or "APIClient.get": what messages name
    const char* const* names;
    Py_ssize_t count;
};

// Vectorcall form (METH_FASTCALL | METH_KEYWORDS). Fills out[0..count) with borrowed
// references; returns false with TypeError set on failure.
bool bind_args(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// tp_new form: a tuple and an optional dict.
bool bind_args(const Params& params, PyObject* args, PyObject* kwargs, PyObject** out);

// Checks that `obj` is a str (TypeError with the processing note otherwise).
bool expect_str(PyObject* obj, const char* param);

}  // namespace tovi::py

namespace tovi::py {

// The common constructor shape: one required str parameter. Fills `text` with its UTF-8
// form; false with an exception set otherwise.
bool bind_one_str(const char* display, const char* const* param_name, PyObject* args, PyObject* kwargs,
                  std::string_view& text);

}  // namespace tovi::py
