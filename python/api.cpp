// The submodule tovi.api: APIClient, a client of a node's HTTP JSON API.
#include "convert.hpp"
#include "module.hpp"
#include "support/stack.hpp"

namespace tovi::py {
namespace {

ClientHandle make_client(std::string_view endpoint) { return ClientHandle(APIClient::make(endpoint)); }

std::string client_text(const ClientHandle& client) {
    return "<tovi.api.APIClient: " + std::string(client->endpoint()) + ">";
}

PyObject* client_get(const ClientHandle& client, std::string_view path) {
    if (!ensure_stack_for_json()) return nullptr;
    return wrap_for_python(client->get(path));
}

PyObject* client_call(const ClientHandle& client, std::string_view path, PyObject* params) {
    JsonValue json;
    ConvertFailure failure;
    if (!py_to_json(params, json, failure)) return raise_conversion(Op::APIClientCall, failure);
    if (!ensure_stack_for_json()) return nullptr;
    return wrap_for_python(client->call(path, json));
}

const ClassDef<ClientHandle,
               constructor<"APIClient(endpoint)", &make_client>,
               method<"get($self, path)", &client_get>,
               method<"call($self, path, params)", &client_call>,
               str_slot<&client_text>,
               repr_slot<&client_text>>
    client_class{"tovi.api.APIClient"};

}  // namespace

TypeSlot& Class<ClientHandle>::slot() {
    static TypeSlot slot(client_class.spec());
    return slot;
}

int exec_api(PyObject* module) { return add_class<ClientHandle>(module); }

}  // namespace tovi::py
