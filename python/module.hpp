// The module's private header: what each submodule file offers the module entry.
#pragma once

#include "support/ref.hpp"
#include "tovi/crypto.hpp"
#include "tovi/time.hpp"

namespace tovi::py {

// Execution functions of the submodules: each adds its classes and functions in order.
int exec_abi(PyObject* module);
int exec_api(PyObject* module);
int exec_chain(PyObject* module);
int exec_crypto(PyObject* module);
int exec_time(PyObject* module);

// Values other classes take as arguments.
bool is_private_key(PyObject* obj);
const PrivateKey& private_key_value(PyObject* obj);

// Objects other classes hand out.
PyObject* wrap_time_point_sec(TimePointSec value);

// Top-level classes.
int add_name_class(PyObject* module);

}  // namespace tovi::py
