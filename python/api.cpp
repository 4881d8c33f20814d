// The submodule tovi.api: APIClient, a client of a node's HTTP JSON API.
#include "convert.hpp"
#include "module.hpp"
#include "support/binding.hpp"
#include "support/classes.hpp"
#include "support/errors.hpp"
#include "support/stack.hpp"

namespace tovi::py {
namespace {

using ClientHandle = std::shared_ptr<const APIClient>;
using PyAPIClient = Instance<ClientHandle>;

PyObject* client_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard(
        [&]() -> PyObject* {
            static const char* const params[] = {"endpoint"};
            std::string_view endpoint;
            if (!bind_one_str("APIClient", params, args, kwargs, endpoint)) return nullptr;
            return make_instance(type, ClientHandle(APIClient::make(endpoint)));
        },
        nullptr);
}

PyObject* client_str(PyObject* self) {
    return guard(
        [&]() -> PyObject* {
            SharedBorrow borrow(instance<ClientHandle>(self)->borrow);
            if (!borrow) return nullptr;
            return new_str("<tovi.api.APIClient: " + std::string(instance<ClientHandle>(self)->value->endpoint()) + ">");
        },
        nullptr);
}

PyObject* client_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(
        [&]() -> PyObject* {
            static const char* const names[] = {"path"};
            PyObject* path_obj;
            if (!bind_args(Params{"APIClient.get", names, 1}, args, nargs, kwnames, &path_obj)) return nullptr;
            if (!expect_str(path_obj, "path")) return nullptr;
            std::string_view path;
            if (!str_view(path_obj, path)) return nullptr;
            SharedBorrow borrow(instance<ClientHandle>(self)->borrow);
            if (!borrow) return nullptr;
            if (!ensure_stack_for_json()) return nullptr;
            return wrap_for_python(instance<ClientHandle>(self)->value->get(path));
        },
        nullptr);
}

PyObject* client_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(
        [&]() -> PyObject* {
            static const char* const names[] = {"path", "params"};
            PyObject* bound[2];
            if (!bind_args(Params{"APIClient.call", names, 2}, args, nargs, kwnames, bound)) return nullptr;
            if (!expect_str(bound[0], "path")) return nullptr;
            std::string_view path;
            if (!str_view(bound[0], path)) return nullptr;
            JsonValue params;
            ConvertFailure failure;
            if (!py_to_json(bound[1], params, failure)) return raise_text(PyExc_ValueError, failure.display());
            SharedBorrow borrow(instance<ClientHandle>(self)->borrow);
            if (!borrow) return nullptr;
            if (!ensure_stack_for_json()) return nullptr;
            return wrap_for_python(instance<ClientHandle>(self)->value->call(path, params));
        },
        nullptr);
}

PyMethodDef client_methods[] = {
    {"get", as_method(client_get), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("get($self, path)\n--\n\n")},
    {"call", as_method(client_call), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("call($self, path, params)\n--\n\n")},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot client_slots[] = {
    {Py_tp_doc, const_cast<char*>("APIClient(endpoint)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(client_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<ClientHandle>)},
    {Py_tp_str, reinterpret_cast<void*>(client_str)},
    {Py_tp_repr, reinterpret_cast<void*>(client_str)},
    {Py_tp_methods, client_methods},
    {0, nullptr},
};

PyType_Spec client_spec = {"tovi.api.APIClient", sizeof(PyAPIClient), 0, class_flags, client_slots};

TypeSlot& client_slot() {
    static TypeSlot slot(&client_spec);
    return slot;
}

}  // namespace

bool is_api_client(PyObject* obj) { return client_slot().is_instance(obj); }

BorrowFlag& api_client_borrow(PyObject* obj) { return instance<ClientHandle>(obj)->borrow; }

std::shared_ptr<const APIClient> api_client_handle(PyObject* obj) { return instance<ClientHandle>(obj)->value; }

int exec_api(PyObject* module) { return add_class(module, client_slot()); }

}  // namespace tovi::py
