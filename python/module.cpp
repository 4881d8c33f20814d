// Module entry: the top-level module `tovi`, its seven submodules and their entry in
// sys.modules. Classes are added by the files of their submodules.
#include <atomic>
#include <utility>

#include "codec/codec.hpp"
#include "module.hpp"

namespace tovi::py {
namespace {

constexpr const char* version = TOVI_VERSION;  // project() in CMakeLists.txt

// The ready-made clients: a local node, and public API endpoints of the Vaulta main
// network and the Jungle 4 test network.
constexpr const char* local_endpoint = "http://127.0.0.1:8888";
constexpr const char* vaulta_endpoint = "https://eos.api.eosnation.io";
constexpr const char* jungle_endpoint = "https://jungle4.api.eosnation.io";

// The module binds to the first interpreter that imports it; its classes and cached
// objects are process-wide and cannot be shared with another interpreter.
std::atomic<std::int64_t> owner_interpreter{-1};

bool check_interpreter() {
    const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    std::int64_t expected = -1;
    if (owner_interpreter.compare_exchange_strong(expected, id) || expected == id) return true;
    raise_own(Op::Any, Failure::SecondInterpreter);
    return false;
}

bool check_module(PyObject* module) {
    if (PyModule_Check(module)) return true;
    raise_own(Op::Any, Failure::NotAModule);
    return false;
}

template <int (*Exec)(PyObject*)>
int exec_submodule(PyObject* module) {
    return guard([&] { return check_module(module) ? Exec(module) : -1; }, -1);
}

#define TOVI_SUBMODULE(word, doc)                                                               \
    PyModuleDef_Slot word##_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_submodule<exec_##word>)}, \
                                       {0, nullptr}};                                           \
    PyModuleDef word##_def = {PyModuleDef_HEAD_INIT, #word, doc, 0, nullptr, word##_slots, nullptr, nullptr, nullptr};

TOVI_SUBMODULE(abi, Docstring<"tovi.abi">::text.data)
TOVI_SUBMODULE(aio, Docstring<"tovi.aio">::text.data)
TOVI_SUBMODULE(api, Docstring<"tovi.api">::text.data)
TOVI_SUBMODULE(chain, Docstring<"tovi.chain">::text.data)
TOVI_SUBMODULE(crypto, Docstring<"tovi.crypto">::text.data)
TOVI_SUBMODULE(ship, Docstring<"tovi.ship">::text.data)
TOVI_SUBMODULE(time, Docstring<"tovi.time">::text.data)
#undef TOVI_SUBMODULE

// Creates a submodule from its definition (its __name__ is its dotted name, "tovi.abi",
// as pydoc and pickle look it up), runs it and attaches it to the top-level module under
// the bare word.
bool attach_submodule(PyObject* top, PyModuleDef* def) {
    Ref types(PyImport_ImportModule("types"));
    if (!types) return false;
    Ref ns_type(PyObject_GetAttrString(types.get(), "SimpleNamespace"));
    if (!ns_type) return false;
    Ref kwargs(Py_BuildValue("{s:N}", "name", PyUnicode_FromFormat("tovi.%s", def->m_name)));
    if (!kwargs) return false;
    Ref empty(PyTuple_New(0));
    if (!empty) return false;
    Ref spec(PyObject_Call(ns_type.get(), empty.get(), kwargs.get()));
    if (!spec) return false;
    Ref sub(PyModule_FromDefAndSpec(def, spec.get()));
    if (!sub) return false;
    if (PyModule_ExecDef(sub.get(), def) < 0) return false;
    return PyObject_SetAttrString(top, def->m_name, sub.get()) == 0;
}

// A private function with one parameter of every kind, for the tests of argument
// binding: it returns what it was given, as the converters read it.
PyObject* binding_probe(std::string_view text, std::int64_t count, std::optional<double> limit, std::string_view kind,
                        PyObject* extra, double ratio, bool flag, std::optional<BytesLike> data) {
    Ref limit_obj(limit ? PyFloat_FromDouble(*limit) : Py_NewRef(Py_None));
    Ref data_obj(data ? new_bytes(data->data) : Py_NewRef(Py_None));
    if (!limit_obj || !data_obj) return nullptr;
    return Py_BuildValue("(s#LOs#OdOO)", text.data(), static_cast<Py_ssize_t>(text.size()), static_cast<long long>(count),
                         limit_obj.get(), kind.data(), static_cast<Py_ssize_t>(kind.size()), extra, ratio,
                         flag ? Py_True : Py_False, data_obj.get());
}

using binding_probe_function =
    function<"_binding_probe(text, count=2, *, limit=None, kind=\"K1\", extra=(), ratio=1.5, flag=False, data=None)",
             &binding_probe>;

// A private switch for the tests that compare the two ways between Python data and
// bytes (codec/codec.hpp): the direct one and the one through JSON values. Returns the
// setting it replaced.
bool direct_codec(bool on) {
    const bool was = codec::enabled();
    codec::set_enabled(on);
    return was;
}

using direct_codec_function = function<"_direct_codec(on)", &direct_codec>;
using columns_narrow_limit_function = function<"_columns_narrow_limit(limit)", &columns_narrow_limit>;

int exec_tovi(PyObject* module) {
    return guard(
        [&]() -> int {
            if (!check_module(module) || !check_interpreter()) return -1;
            for (PyModuleDef* def : {&abi_def, &aio_def, &api_def, &chain_def, &crypto_def, &ship_def, &time_def})
                if (!attach_submodule(module, def)) return -1;
            if (add_class<Name>(module) < 0) return -1;
            if (add_asset_classes(module) < 0) return -1;
            if (add_function(module, restore_function()) < 0) return -1;
            if (PyModule_AddStringConstant(module, "__version__", version) < 0) return -1;
            if (add_function(module, binding_probe_function::def()) < 0) return -1;
            if (add_function(module, direct_codec_function::def()) < 0) return -1;
            if (add_function(module, columns_narrow_limit_function::def()) < 0) return -1;
            PyObject* fatal = fatal_error_type();
            if (fatal == nullptr || PyModule_AddObjectRef(module, "FatalError", fatal) < 0) return -1;

            Ref sys(PyImport_ImportModule("sys"));
            if (!sys) return -1;
            Ref modules(PyObject_GetAttrString(sys.get(), "modules"));
            if (!modules) return -1;
            for (const char* word : {"abi", "aio", "api", "chain", "crypto", "ship", "time"}) {
                Ref sub(PyObject_GetAttrString(module, word));
                if (!sub) return -1;
                Ref key(PyUnicode_FromFormat("tovi.%s", word));
                if (!key || PyObject_SetItem(modules.get(), key.get(), sub.get()) < 0) return -1;
            }

            Ref api(PyObject_GetAttrString(module, "api"));
            if (!api) return -1;
            Ref client_class(PyObject_GetAttrString(api.get(), "APIClient"));
            if (!client_class) return -1;
            for (auto [attr, endpoint] : {std::pair{"local", local_endpoint}, std::pair{"vaulta", vaulta_endpoint},
                                          std::pair{"jungle", jungle_endpoint}}) {
                Ref client(PyObject_CallFunction(client_class.get(), "s", endpoint));
                if (!client || PyModule_AddObjectRef(module, attr, client.get()) < 0) return -1;
            }
            return 0;
        },
        -1);
}

// No Py_mod_gil slot: a free-threaded interpreter turns the lock back on for this
// module until it has been tested on one (HACKING.md lists what needs care).
PyModuleDef_Slot tovi_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_tovi)}, {0, nullptr}};

PyModuleDef tovi_def = {PyModuleDef_HEAD_INIT,
                        "tovi",
                        Docstring<"tovi">::text.data,
                        0,
                        nullptr,
                        tovi_slots,
                        nullptr,
                        nullptr,
                        nullptr};

}  // namespace
}  // namespace tovi::py

PyMODINIT_FUNC PyInit_tovi() { return PyModuleDef_Init(&tovi::py::tovi_def); }
