// The submodule tovi.api: APIClient, a client of a node's HTTP JSON API.
#include "convert.hpp"
#include "module.hpp"
#include "support/stack.hpp"
#include "tovi/abi/fetch.hpp"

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

// The ABI of an account, through the client's cache (see tovi/abi/fetch.hpp). The
// result is a copy the caller owns, as every ABI object is.
PyObject* client_get_abi(const ClientHandle& client, std::string_view account_text, bool refresh) {
    auto account = Name::make(account_text);
    if (!account) return raise_error(Op::Any, account.error());
    if (!ensure_stack_for_json()) return nullptr;
    auto abi = fetch_abi(*client, client->abi_cache(), *account, refresh);
    if (!abi) return raise_fetch_abi(abi.error());
    return make<ABI>(**abi);
}

const ClassDef<ClientHandle,
               constructor<"APIClient(endpoint)", &make_client>,
               method<"get($self, path)", &client_get>,
               method<"call($self, path, params)", &client_call>,
               method<"get_abi($self, account, *, refresh=False)", &client_get_abi>,
               str_slot<&client_text>,
               repr_slot<&client_text>>
    client_class{"tovi.api.APIClient"};

}  // namespace

PyObject* raise_fetch_abi(const FetchABIError& e) {
    if (e.http) {
        // A failed request raises as the client's own requests do, with the account noted.
        raise_error(Op::Any, *e.http);
        add_note(e.message());
        return nullptr;
    }
    return raise_error(Op::Any, e);
}

TypeSlot& Class<ClientHandle>::slot() {
    static TypeSlot slot(client_class.spec());
    return slot;
}

int exec_api(PyObject* module) { return add_class<ClientHandle>(module); }

}  // namespace tovi::py
