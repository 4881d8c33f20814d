// The submodule tovi.api: APIClient, a client of a node's HTTP JSON API, and its
// exceptions HTTPError and TimeoutError.
#include "convert.hpp"
#include "module.hpp"
#include "support/detach.hpp"
#include "tovi/abi/fetch.hpp"

namespace tovi::py {

// The str items of an iterable (a str itself is refused: it would be its letters).
bool text_list(PyObject* iterable, std::vector<std::string>& out) {
    // A str is iterable, so without this check "abc" would read as three one-letter items.
    if (PyUnicode_Check(iterable)) {
        raise_own(Op::Any, Failure::NotTextList, Py_TYPE(iterable)->tp_name);
        return false;
    }
    Ref iterator(PyObject_GetIter(iterable));
    if (!iterator) return false;
    // PyIter_Next returns null both at the end and on error. PyErr_Occurred after the loop tells
    // the two cases apart.
    while (Ref item{PyIter_Next(iterator.get())}) {
        if (!PyUnicode_Check(item.get())) {
            raise_own(Op::Any, Failure::NotTextList, Py_TYPE(item.get())->tp_name);
            return false;
        }
        std::string_view text;
        if (!str_view(item.get(), text)) return false;
        // Items are appended as they are read, so out may already hold some items when a later one
        // fails.
        out.emplace_back(text);
    }
    return !PyErr_Occurred();
}

std::optional<ClientHandle> new_client(std::string_view endpoint, std::optional<double> timeout,
                                       std::optional<double> connect_timeout, std::optional<double> stall_timeout,
                                       PyObject* fallbacks, int retries) {
    // Fallbacks start empty and are filled in place by text_list.
    ClientOptions options{timeout, connect_timeout, stall_timeout, {}, retries};
    if (!text_list(fallbacks, options.fallbacks)) {
        // Adds a note naming fallbacks to the exception that text_list has already set.
        add_processing_note("fallbacks");
        return std::nullopt;
    }
    auto client = APIClient::with_options(endpoint, std::move(options));
    if (!client) {
        raise_error(Op::Any, client.error());
        return std::nullopt;
    }
    return ClientHandle(std::move(*client));
}

PyObject* client_fallbacks(const ClientHandle& client) {
    const auto& fallbacks = client->options().fallbacks;
    // Sized in advance, with each slot filled exactly once below.
    Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(fallbacks.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < fallbacks.size(); ++i) {
        PyObject* text = new_str(fallbacks[i]);
        if (text == nullptr) return nullptr;
        // PyTuple_SET_ITEM steals the reference to text. On an early return, Ref frees the tuple,
        // and tuple deallocation tolerates the slots still left empty.
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), text);
    }
    return tuple.release();
}

namespace {

PyObject* make_client(std::string_view endpoint, std::optional<double> timeout, std::optional<double> connect_timeout,
                      std::optional<double> stall_timeout, PyObject* fallbacks, int retries) {
    auto client = new_client(endpoint, timeout, connect_timeout, stall_timeout, fallbacks, retries);
    if (!client) return nullptr;
    return make<ClientHandle>(std::move(*client));
}

// The getter returns the endpoint unmasked, while str and repr mask its password.
std::string client_endpoint(const ClientHandle& client) { return client->endpoint(); }

std::string client_text(const ClientHandle& client) {
    return "<tovi.api.APIClient: " + mask_password(client->endpoint()) + ">";
}

PyObject* client_get(const ClientHandle& client, std::string_view path) {
    auto answer = detached([&](AbortCheck abort) { return client->get(path, abort); });
    // wrap_for_python either converts the answer or raises its error.
    return wrap_for_python(answer);
}

PyObject* client_call(const ClientHandle& client, std::string_view path, PyObject* params) {
    JsonValue json;
    ConvertFailure failure;
    // params becomes JSON before any request is made; a conversion failure is raised under
    // Op::APIClientCall.
    if (!py_to_json(params, json, failure)) return raise_conversion(Op::APIClientCall, failure);
    auto answer = detached([&](AbortCheck abort) { return client->call(path, json, abort); });
    return wrap_for_python(answer);
}

// The ABI of an account, through the client's cache (see tovi/abi/fetch.hpp). The
// result is a copy the caller owns, as every ABI object is.
PyObject* client_get_abi(const ClientHandle& client, std::string_view account_text, bool refresh) {
    auto account = Name::make(account_text);
    // An invalid account name raises before the cache is consulted or a request is made.
    if (!account) return raise_error(Op::Any, account.error());
    // refresh goes to fetch_abi together with the client's cache, which decides whether the cached
    // ABI is used.
    auto abi = detached([&](AbortCheck abort) { return fetch_abi(*client, client->abi_cache(), *account, refresh, abort); });
    // ABI fetch errors take their own path so that HTTP failures raise as the client's other
    // requests do.
    if (!abi) return raise_fetch_abi(abi.error());
    return make<ABI>(**abi);
}

// The same client_text serves str and repr, so neither one shows the endpoint's password.
const ClassDef<ClientHandle,
               constructor<"tovi.api.APIClient", &make_client>,
               method<"tovi.api.APIClient.get", &client_get>,
               method<"tovi.api.APIClient.call", &client_call>,
               method<"tovi.api.APIClient.get_abi", &client_get_abi>,
               method<"tovi.api.APIClient.table", &client_table>,
               method<"tovi.api.APIClient.scopes", &client_scopes>,
               method<"tovi.api.APIClient.send_read_only_transaction", &client_send_read_only>,
               method<"tovi.api.APIClient.compute_transaction", &client_compute>,
               method<"tovi.api.APIClient.get_info", &client_get_info>,
               method<"tovi.api.APIClient.get_account", &client_get_account>,
               method<"tovi.api.APIClient.get_currency_balance", &client_get_currency_balance>,
               getter<"tovi.api.APIClient.endpoint", &client_endpoint>,
               getter<"tovi.api.APIClient.fallbacks", &client_fallbacks>,
               str_slot<&client_text>,
               repr_slot<&client_text>>
    client_class{"tovi.api.APIClient"};

}  // namespace

PyObject* raise_fetch_abi(const FetchABIError& e) {
    if (e.http) {
        // A failed request raises as the client's own requests do, with the account noted.
        raise_error(Op::Any, *e.http);
        // An aborted request gets no note; other HTTP failures get the fetch error's message,
        // which notes the account.
        if (!e.http->aborted()) add_note(e.message());
        return nullptr;
    }
    // Errors without an HTTP part are raised from the FetchABIError itself.
    return raise_error(Op::Any, e);
}

TypeSlot& Class<ClientHandle>::slot() {
    static TypeSlot slot(client_class.spec());
    return slot;
}

int exec_api(PyObject* module) {
    // The main thread is remembered before any class is added; every later step stops at the first
    // failure and returns -1.
    if (remember_main_thread() < 0) return -1;
    if (add_class<ClientHandle>(module) < 0) return -1;
    if (add_table_classes(module) < 0) return -1;
    if (add_class<TransactionRun>(module) < 0) return -1;
    if (add_answer_classes(module) < 0) return -1;
    return add_api_exceptions(module);
}

}  // namespace tovi::py
