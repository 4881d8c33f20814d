// The module's private header: what each submodule file offers the module entry.
#pragma once

#include <memory>

#include "support/borrow.hpp"
#include "support/ref.hpp"
#include "tovi/abi/abi.hpp"
#include "tovi/api/client.hpp"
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
BorrowFlag& private_key_borrow(PyObject* obj);
bool is_abi(PyObject* obj);
BorrowFlag& abi_borrow(PyObject* obj);
const ABI& abi_value(PyObject* obj);
bool is_api_client(PyObject* obj);
BorrowFlag& api_client_borrow(PyObject* obj);
std::shared_ptr<const APIClient> api_client_handle(PyObject* obj);

// Objects other classes hand out.
PyObject* wrap_time_point_sec(TimePointSec value);

// Top-level classes.
int add_name_class(PyObject* module);

}  // namespace tovi::py
