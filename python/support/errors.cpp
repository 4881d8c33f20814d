#include "support/errors.hpp"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "convert.hpp"
#include "docstrings.hpp"
#include "tovi/abi/abi.hpp"
#include "tovi/abi/columns.hpp"
#include "tovi/abi/fetch.hpp"
#include "tovi/api/client.hpp"
#include "tovi/api/table.hpp"
#include "tovi/asset.hpp"
#include "tovi/chain/action.hpp"
#include "tovi/chain/flow.hpp"
#include "tovi/chain/transaction.hpp"
#include "tovi/crypto.hpp"
#include "tovi/name.hpp"
#include "tovi/ship/error.hpp"
#include "tovi/time.hpp"

namespace tovi::py {

NetworkExceptions network_exceptions;

namespace {

enum class Text : std::uint8_t {
    Full,         // full_error_message of the core error (or the conversion's display text)
    Own,          // `text`, then the core error's own message (no causes)
    Fixed,        // `text`
    Format,       // `text` as a PyUnicode_FromFormat format, with the raiser's arguments
    Value,        // the raiser's one object as the exception's argument
    Reraise,      // the Python exception that caused the failure, unchanged
    ByOperation,  // none under Op::Any: only the operations with a row of their own raise it
};

struct Row {
    Failure failure;
    PyObject* const* exception;  // &PyExc_ValueError, ...
    Text form;
    const char* text;
};

struct OpRow {
    Op op;
    Row row;
};

// The one place where failures become exceptions. A call site raises under an
// operation; the row of that operation is used if there is one, else the Op::Any row
// of the failure. The texts here are contractual: programs and tests match them.

// The Op::Any row of every failure, in the order of the enum (the lookup indexes it).
constexpr Row defaults[] = {
    // failure                           exception            text
    {Failure::InvalidName,              &PyExc_ValueError,   Text::Full, nullptr},
    {Failure::InvalidSymbol,            &PyExc_ValueError,   Text::Full, nullptr},
    {Failure::InvalidAsset,             &PyExc_ValueError,   Text::Full, nullptr},
    {Failure::AssetSymbolMismatch,      &PyExc_TypeError,    Text::Full, nullptr},
    {Failure::AssetDivisionByZero,      &PyExc_ZeroDivisionError, Text::Full, nullptr},
    {Failure::SerializeError,           &PyExc_ValueError,   Text::Full, nullptr},
    {Failure::TimeError,                &PyExc_ValueError,   Text::Full, nullptr},
    {Failure::InvalidCryptoData,        &PyExc_ValueError,   Text::Full, nullptr},
    {Failure::ABIError,                 &PyExc_ValueError,   Text::Full, nullptr},
    {Failure::ActionError,              &PyExc_ValueError,   Text::Full, nullptr},
    {Failure::TransactionError,         &PyExc_ValueError,   Text::Full, nullptr},
    {Failure::HttpStatus,               &network_exceptions.http_error, Text::Own, "HTTP error: "},
    {Failure::HttpConnection,           &network_exceptions.http_error, Text::Own, "HTTP error: "},
    {Failure::HttpTimeout,              &network_exceptions.timeout_error, Text::Own, "HTTP error: "},
    {Failure::HttpJson,                 &PyExc_ValueError,   Text::Own,  "JSON error: "},
    {Failure::FetchABI,                 &PyExc_ValueError,   Text::Full, nullptr},
    {Failure::Interrupted,              nullptr,             Text::Reraise, nullptr},
    // The transaction flow keeps each operation's class (ValueError for push_action,
    // RuntimeError for link and send) in subclasses that carry the HTTP fields.
    {Failure::TxNetwork,                &network_exceptions.http_value_error, Text::Full, nullptr},
    {Failure::TxNetworkStatus,          &network_exceptions.http_value_error, Text::Full, nullptr},
    {Failure::TxTimeout,                &network_exceptions.timeout_value_error, Text::Full, nullptr},
    {Failure::TxRefused,                &network_exceptions.push_error, Text::Full, nullptr},
    {Failure::ClientOption,             &PyExc_ValueError,   Text::Full, nullptr},
    {Failure::NotTextList,              &PyExc_TypeError,    Text::Format,
     "expected an iterable of str, not %s"},
    {Failure::WaitFailed,               &network_exceptions.push_error, Text::Full, nullptr},
    {Failure::WaitTimedOut,             &network_exceptions.timeout_error, Text::Full, nullptr},
    {Failure::WaitNetwork,              &network_exceptions.http_error, Text::Full, nullptr},
    {Failure::WaitNetworkTimeout,       &network_exceptions.timeout_error, Text::Full, nullptr},
    {Failure::WaitInvalidId,            &PyExc_ValueError,   Text::Full, nullptr},
    {Failure::BadFinalState,            &PyExc_ValueError,   Text::Format,
     "until must be \"executed\" or \"irreversible\", not %R"},
    {Failure::NotPermissionLevel,       &PyExc_ValueError,   Text::Format,
     "Cannot create PermissionLevel from object: %U [%U]"},
    {Failure::NotAuthorization,         &PyExc_ValueError,   Text::Fixed,
     "invalid value for PermissionLevel: 23"},
    {Failure::NotTime,                  nullptr,             Text::ByOperation, nullptr},  // each time class its own
    {Failure::SharedBorrowConflict,     &PyExc_RuntimeError, Text::Fixed, "Already mutably borrowed"},
    {Failure::ExclusiveBorrowConflict,  &PyExc_RuntimeError, Text::Fixed, "Already borrowed"},
    {Failure::ConvertPython,            nullptr,             Text::Reraise, nullptr},
    {Failure::ConvertBytes,             &PyExc_TypeError,    Text::Full, nullptr},
    {Failure::ConvertUnsupported,       &PyExc_TypeError,    Text::Full, nullptr},
    {Failure::ConvertUnexpected,        &PyExc_TypeError,    Text::Full, nullptr},
    {Failure::SequenceTooLong,          &PyExc_ValueError,   Text::Format,
     "a sequence of %zd items is longer than any array can be"},
    {Failure::IntBeyond128Bits,         &PyExc_OverflowError, Text::Fixed, "Python int larger than 128 bits"},
    {Failure::MissingField,             &PyExc_KeyError,     Text::Value, nullptr},
    {Failure::StackTooSmall,            &PyExc_RecursionError, Text::Fixed,
     JsonError::stack_exhausted_text.data()},  // "not enough stack left on this thread to read a JSON document"
    {Failure::SecondInterpreter,        &PyExc_ImportError,  Text::Fixed,
     "tovi can only be imported by one interpreter per process"},
    {Failure::NotAModule,               &PyExc_TypeError,    Text::Fixed,
     "tovi: module execution needs a module object"},
    {Failure::ModuleNameNotText,        &PyExc_TypeError,    Text::Fixed, "__module__ is not a str"},
    {Failure::DigestSize,               &PyExc_ValueError,   Text::Format,
     "a digest has 32 bytes, not %zd"},
    {Failure::UnknownKeyType,           &PyExc_ValueError,   Text::Format,
     "unknown key type '%s': \"K1\" or \"R1\""},
    {Failure::NotDecimal,               &PyExc_TypeError,    Text::Format,
     "a decimal.Decimal or an int is needed, not '%T'"},
    {Failure::NotRestorable,            &PyExc_ValueError,   Text::Fixed,
     "not a state that tovi saved"},
    {Failure::TableArgument,            &PyExc_ValueError,   Text::Full, nullptr},
    {Failure::TableAnswer,              &PyExc_ValueError,   Text::Full, nullptr},
    {Failure::TableStalled,             &PyExc_RuntimeError, Text::Full, nullptr},
    {Failure::NotTableKey,              &PyExc_TypeError,    Text::Format,
     "a str or an int is needed, not '%T'"},
    {Failure::ColumnsError,             &PyExc_ValueError,   Text::Full, nullptr},
    {Failure::NotPayloads,              &PyExc_TypeError,    Text::Format,
     "payloads must be a sequence of bytes-like objects, not '%s'"},
    {Failure::BadNamesAs,               &PyExc_ValueError,   Text::Format,
     "names_as must be \"text\" or \"uint64\", not '%s'"},
    {Failure::AsyncClientOtherLoop,     &PyExc_RuntimeError, Text::Fixed,
     "this AsyncAPIClient has requests running on another event loop"},
    {Failure::AsyncScanBusy,            &PyExc_RuntimeError, Text::Fixed,
     "this scan's next row is already awaited"},
    {Failure::ShipEndpoint,             &PyExc_ValueError,   Text::Full, nullptr},
    {Failure::ShipConnection,           &PyExc_ConnectionError, Text::Full, nullptr},
    {Failure::ShipTimeout,              &PyExc_TimeoutError, Text::Full, nullptr},
    {Failure::ShipProtocol,             &PyExc_ConnectionError, Text::Full, nullptr},
    {Failure::NotRunTransaction,        &PyExc_TypeError,    Text::Format,
     "tx must be a Transaction, a SignedTransaction, an Action or a list of Actions, not '%s'"},
    {Failure::NotRunAction,             &PyExc_TypeError,    Text::Format, "tx[%zd] must be an Action, not '%s'"},
    {Failure::NoSuchPermission,         &PyExc_KeyError,     Text::Format, "account has no permission '%s'"},
    {Failure::NotBalance,               &PyExc_ValueError,   Text::Fixed, "not a balance in the node's answer"},
};

// The rows of operations that raise a failure differently (raised_under in errors.hpp
// lists what each raises).
constexpr OpRow overrides[] = {
    // operation                failure                        exception            text
    {Op::TransactionLink,       {Failure::TransactionError,    &PyExc_RuntimeError, Text::Full, nullptr}},
    {Op::SignedTransactionSend, {Failure::TransactionError,    &PyExc_RuntimeError, Text::Full, nullptr}},
    {Op::TransactionLink,       {Failure::TxNetwork,           &network_exceptions.http_error, Text::Full, nullptr}},
    {Op::SignedTransactionSend, {Failure::TxNetwork,           &network_exceptions.http_error, Text::Full, nullptr}},
    {Op::TransactionLink,       {Failure::TxNetworkStatus,     &network_exceptions.http_error, Text::Full, nullptr}},
    {Op::SignedTransactionSend, {Failure::TxNetworkStatus,     &network_exceptions.push_error, Text::Full, nullptr}},
    {Op::TransactionLink,       {Failure::TxTimeout,           &network_exceptions.timeout_error, Text::Full, nullptr}},
    {Op::SignedTransactionSend, {Failure::TxTimeout,           &network_exceptions.timeout_error, Text::Full, nullptr}},
    {Op::TimePointNew,          {Failure::NotTime,             &PyExc_ValueError,   Text::Fixed,
     "need a string, a datetime or a tuple (year, month, day, hour, minute, second, millisecond)"}},
    {Op::TimePointSecNew,       {Failure::NotTime,             &PyExc_ValueError,   Text::Fixed,
     "need a string, a datetime or a tuple (year, month, day, hour, minute, second)"}},
    {Op::APIClientCall,         {Failure::ConvertPython,       &PyExc_ValueError,   Text::Full, nullptr}},
    {Op::APIClientCall,         {Failure::ConvertBytes,        &PyExc_ValueError,   Text::Full, nullptr}},
    {Op::APIClientCall,         {Failure::ConvertUnsupported,  &PyExc_ValueError,   Text::Full, nullptr}},
    {Op::APIClientCall,         {Failure::ConvertUnexpected,   &PyExc_ValueError,   Text::Full, nullptr}},
};

// The checks that make the table complete when the module is compiled. Each gives what
// it found first as a number (of the Failure or Op, counted from 0 in its enum), which
// the compiler shows on the left of the failed assertion; `none` when all is well.
constexpr std::size_t none = 255;  // no Failure or Op has this number
constexpr std::size_t index(Failure f) { return static_cast<std::size_t>(f); }
constexpr std::size_t index(Op op) { return static_cast<std::size_t>(op); }

constexpr bool has_row(Op op, Failure f) {
    for (const OpRow& r : overrides)
        if (r.op == op && r.row.failure == f) return true;
    return defaults[index(f)].form != Text::ByOperation;
}

constexpr bool raises(Op op, Failure f) {
    for (Failure raised : raised_under(op))
        if (raised == f) return true;
    return false;
}

// The first Failure whose place in `defaults` holds another's row (or none).
consteval std::size_t first_failure_out_of_place() {
    for (std::size_t i = 0; i < failure_count; ++i)
        if (i >= std::size(defaults) || index(defaults[i].failure) != i) return i;
    return std::size(defaults) == failure_count ? none : failure_count;
}

// The first Failure that an operation raises with neither a row of its own nor an
// Op::Any row; also one with no Op::Any row that no operation raises.
consteval std::size_t first_failure_without_row() {
    if (first_failure_out_of_place() != none) return none;  // reported by its own assertion
    for (std::size_t f = 0; f < failure_count; ++f) {
        bool raised_somewhere = defaults[f].form != Text::ByOperation;
        for (std::size_t op = 0; op < op_count; ++op) {
            if (!raises(Op(op), Failure(f))) continue;
            if (!has_row(Op(op), Failure(f))) return f;
            raised_somewhere = true;
        }
        if (!raised_somewhere) return f;
    }
    return none;
}

// The first Failure with a row of an operation that does not raise it, or two rows of
// the same operation.
consteval std::size_t first_row_never_used() {
    for (std::size_t i = 0; i < std::size(overrides); ++i) {
        const OpRow& r = overrides[i];
        if (r.op == Op::Any || !raises(r.op, r.row.failure)) return index(r.row.failure);
        for (std::size_t j = 0; j < i; ++j)
            if (overrides[j].op == r.op && overrides[j].row.failure == r.row.failure) return index(r.row.failure);
    }
    return none;
}

// The first operation other than Op::Any without a row of its own: it would raise
// everything as Op::Any does.
consteval std::size_t first_op_without_rows() {
    for (std::size_t op = 1; op < op_count; ++op) {
        bool found = false;
        for (const OpRow& r : overrides) found = found || index(r.op) == op;
        if (!found) return op;
    }
    return none;
}

static_assert(first_failure_out_of_place() == none,
              "errors.cpp, defaults: every Failure needs its Op::Any row, in the order of the enum "
              "(Text::ByOperation if only operations raise it); the number on the left is the first "
              "Failure out of place");
static_assert(first_failure_without_row() == none,
              "errors.cpp: an operation raises a Failure (raised_under, errors.hpp) that has neither a row "
              "of that operation in `overrides` nor an Op::Any row, or a Failure without an Op::Any row is "
              "raised by no operation; the number on the left is that Failure");
static_assert(first_row_never_used() == none,
              "errors.cpp, overrides: a row of an operation for a Failure it does not raise (add it to "
              "raised_under, errors.hpp), or a second row for the same pair; the number on the left is "
              "that Failure");
static_assert(first_op_without_rows() == none,
              "errors.cpp, overrides: an Op other than Op::Any has no row (an Op is there to raise some "
              "Failure differently); the number on the left is that Op");

const Row& row_for(Op op, Failure failure) {
    if (op != Op::Any)
        for (const OpRow& r : overrides)
            if (r.op == op && r.row.failure == failure) return r.row;
    if (index(failure) >= failure_count || defaults[index(failure)].form == Text::ByOperation)
        tovi::fatal("no exception mapping for this failure");
    return defaults[index(failure)];
}

constexpr const char* generic_fatal_message = "internal error in tovi";

std::atomic<PyObject*> fatal_type{nullptr};
PyMutex fatal_type_mutex{};

// Set while a fatal error is being turned into an exception; a second one arriving in
// that window cannot be reported and ends the process.
thread_local bool handling_fatal = false;

}  // namespace

Failure failure_of(const InvalidName&) { return Failure::InvalidName; }
Failure failure_of(const InvalidSymbol&) { return Failure::InvalidSymbol; }
Failure failure_of(const InvalidAsset& e) {
    switch (e.kind) {
        case InvalidAsset::Kind::SymbolMismatch: return Failure::AssetSymbolMismatch;
        case InvalidAsset::Kind::DivisionByZero: return Failure::AssetDivisionByZero;
        default: return Failure::InvalidAsset;
    }
}
Failure failure_of(const SerializeError&) { return Failure::SerializeError; }
Failure failure_of(const TimeError&) { return Failure::TimeError; }
Failure failure_of(const InvalidCryptoData&) { return Failure::InvalidCryptoData; }
Failure failure_of(const ABIError&) { return Failure::ABIError; }
Failure failure_of(const ActionError&) { return Failure::ActionError; }
Failure failure_of(const HttpError& e) {
    if (e.aborted()) return Failure::Interrupted;
    if (e.timed_out()) return Failure::HttpTimeout;
    switch (e.kind) {
        case HttpError::Kind::HttpError: return Failure::HttpStatus;
        case HttpError::Kind::ConnectionError: return Failure::HttpConnection;
        case HttpError::Kind::JsonError: return Failure::HttpJson;
    }
    return Failure::HttpConnection;
}

// A failed request keeps its own HTTP row (see raise_fetch_abi); the rest are ValueError.
Failure failure_of(const FetchABIError&) { return Failure::FetchABI; }
namespace {

// The HTTP error behind a flow error, if it has one.
const HttpError* http_source(const Error& e) { return dynamic_cast<const HttpError*>(e.cause()); }

}  // namespace

// Link and send raise what this gives under their own names: raised::transaction_flow
// (errors.hpp) lists it.
Failure failure_of(const TransactionError& e) {
    if (e.kind == TransactionError::Kind::NodeosError && e.chain_error) return Failure::TxRefused;
    if (e.kind != TransactionError::Kind::Network) return Failure::TransactionError;
    const HttpError* http = http_source(e);
    if (http == nullptr) return Failure::TxNetwork;
    if (http->aborted()) return Failure::Interrupted;
    if (http->timed_out()) return Failure::TxTimeout;
    if (http->kind == HttpError::Kind::HttpError && http->chain_error) return Failure::TxNetworkStatus;
    return Failure::TxNetwork;
}

Failure failure_of(const ClientOptionError&) { return Failure::ClientOption; }

// A failed request raises as the client's own requests do (raise_table_error).
Failure failure_of(const TableError& e) {
    switch (e.kind) {
        case TableError::Kind::Answer:
        case TableError::Kind::Http: return Failure::TableAnswer;
        case TableError::Kind::Stalled: return Failure::TableStalled;
        default: return Failure::TableArgument;
    }
}
Failure failure_of(const ColumnsError&) { return Failure::ColumnsError; }
Failure failure_of(const ship::ShipError& e) {
    switch (e.kind) {
        case ship::ShipError::Kind::Endpoint: return Failure::ShipEndpoint;
        case ship::ShipError::Kind::Connection: return Failure::ShipConnection;
        case ship::ShipError::Kind::Timeout: return Failure::ShipTimeout;
        case ship::ShipError::Kind::Protocol: return Failure::ShipProtocol;
        case ship::ShipError::Kind::Aborted: return Failure::Interrupted;
    }
    return Failure::ShipConnection;
}

Failure failure_of(const WaitError& e) {
    switch (e.kind) {
        case WaitError::Kind::Failed:
        case WaitError::Kind::Expired: return Failure::WaitFailed;
        case WaitError::Kind::TimedOut: return Failure::WaitTimedOut;
        case WaitError::Kind::InvalidId: return Failure::WaitInvalidId;
        case WaitError::Kind::Network: break;
    }
    const HttpError* http = http_source(e);
    if (http != nullptr && http->aborted()) return Failure::Interrupted;
    if (http != nullptr && http->timed_out()) return Failure::WaitNetworkTimeout;
    return Failure::WaitNetwork;
}

namespace {

// The fields of the module's network exceptions: status, url and chain_error from the
// HTTP error behind the failure (None where there is none), and for PushError the
// node's error code and name.
bool set_network_fields(PyObject* exc, const Error& err) {
    const HttpError* http = dynamic_cast<const HttpError*>(&err);
    if (http == nullptr) http = http_source(err);
    const JsonValue* chain_error = nullptr;
    if (auto* tx = dynamic_cast<const TransactionError*>(&err); tx != nullptr && tx->chain_error)
        chain_error = tx->chain_error.get();
    if (chain_error == nullptr && http != nullptr && http->chain_error) chain_error = http->chain_error.get();

    auto set = [&](const char* name, PyObject* value) {
        Ref owned(value);
        return owned && PyObject_SetAttrString(exc, name, owned.get()) == 0;
    };
    auto none = [] { return Py_NewRef(Py_None); };
    // A refusal keeps the status and URL of the node's answer without an HTTP error.
    std::uint16_t status = http != nullptr ? http->status : 0;
    std::string_view url = http != nullptr ? std::string_view(http->url) : std::string_view();
    if (auto* tx = dynamic_cast<const TransactionError*>(&err); tx != nullptr && http == nullptr) {
        status = tx->status;
        url = tx->url;
    }
    if (!set("status", status != 0 ? PyLong_FromLong(status) : none())) return false;
    if (!set("url", !url.empty() ? new_str(url) : none())) return false;
    if (!set("chain_error", chain_error != nullptr ? json_to_py(*chain_error) : none())) return false;
    if (network_exceptions.push_error == nullptr || !PyObject_TypeCheck(exc, reinterpret_cast<PyTypeObject*>(
                                                                             network_exceptions.push_error)))
        return true;
    const JsonValue* code = chain_error != nullptr ? chain_error->get("code") : nullptr;
    const JsonValue* name = chain_error != nullptr ? chain_error->get("name") : nullptr;
    return set("code", code != nullptr && code->is_number() ? json_to_py(*code) : none()) &&
           set("name", name != nullptr && name->is_string() ? new_str(name->as_string()) : none());
}

bool is_network_exception(PyObject* type) {
    return network_exceptions.http_error != nullptr && type != nullptr &&
           PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type),
                            reinterpret_cast<PyTypeObject*>(network_exceptions.http_error));
}

PyObject* with_network_fields(const Error& err) {
    PyObject* exc = PyErr_GetRaisedException();
    if (exc == nullptr) return nullptr;
    if (!set_network_fields(exc, err)) {
        Py_DECREF(exc);
        return nullptr;  // the failure to set a field is what is raised
    }
    PyErr_SetRaisedException(exc);
    return nullptr;
}

// A class of `tovi.<module>` named `name` with these bases, the fields as class
// attributes (None), and the docstring of the stubs.
PyObject* new_exception(const char* dotted, const char* doc, PyObject* bases, std::initializer_list<const char*> fields) {
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (const char* field : fields)
        if (PyDict_SetItemString(dict.get(), field, Py_None) < 0) return nullptr;
    return PyErr_NewExceptionWithDoc(dotted, doc, bases, dict.get());
}

}  // namespace

int add_api_exceptions(PyObject* module) {
    NetworkExceptions& n = network_exceptions;
    if (n.http_error == nullptr) {
        // Kept for the process, like the module's classes.
        n.http_error = new_exception("tovi.api.HTTPError", Docstring<"tovi.api.HTTPError">::text.data,
                                     PyExc_RuntimeError, {"status", "url", "chain_error"});
        if (n.http_error == nullptr) return -1;
        n.timeout_error = new_exception("tovi.api.TimeoutError", Docstring<"tovi.api.TimeoutError">::text.data,
                                        n.http_error, {});
        if (n.timeout_error == nullptr) return -1;
        // Subclasses that are ValueErrors too, for the operations whose failures are
        // ValueError. Each has a name of its own, under which the module holds it: a
        // class is found again by its name (pickle does so), so no two share one.
        Ref value_bases(PyTuple_Pack(2, n.http_error, PyExc_ValueError));
        if (!value_bases) return -1;
        n.http_value_error =
            new_exception("tovi.api._HTTPValueError", Docstring<"tovi.api.HTTPError">::text.data, value_bases.get(), {});
        if (n.http_value_error == nullptr) return -1;
        Ref timeout_bases(PyTuple_Pack(2, n.timeout_error, PyExc_ValueError));
        if (!timeout_bases) return -1;
        n.timeout_value_error = new_exception("tovi.api._TimeoutValueError",
                                              Docstring<"tovi.api.TimeoutError">::text.data, timeout_bases.get(), {});
        if (n.timeout_value_error == nullptr) return -1;
    }
    if (PyModule_AddObjectRef(module, "HTTPError", n.http_error) < 0 ||
        PyModule_AddObjectRef(module, "_HTTPValueError", n.http_value_error) < 0 ||
        PyModule_AddObjectRef(module, "_TimeoutValueError", n.timeout_value_error) < 0)
        return -1;
    return PyModule_AddObjectRef(module, "TimeoutError", n.timeout_error);
}

int add_chain_exceptions(PyObject* module) {
    NetworkExceptions& n = network_exceptions;
    if (n.http_error == nullptr) tovi::fatal("tovi.api is executed before tovi.chain");
    if (n.push_error == nullptr) {
        Ref bases(PyTuple_Pack(2, n.http_error, PyExc_ValueError));
        if (!bases) return -1;
        n.push_error = new_exception("tovi.chain.PushError", Docstring<"tovi.chain.PushError">::text.data,
                                     bases.get(), {"code", "name"});
        if (n.push_error == nullptr) return -1;
    }
    return PyModule_AddObjectRef(module, "PushError", n.push_error);
}

namespace {

// Whether the failure is a JSON text refused for the stack its nesting needs, wherever
// it sits in the chain (an answer of the node behind a flow's error, say): that is a
// RecursionError on every path, as Python's own deep recursion is.
bool out_of_stack(const tovi::Error& err) {
    for (const tovi::Error* e = &err; e != nullptr; e = e->cause()) {
        if (const auto* json = dynamic_cast<const JsonError*>(e)) return json->out_of_stack();
        if (const auto* http = dynamic_cast<const HttpError*>(e); http && http->detail) return out_of_stack(*http->detail);
    }
    return false;
}

}  // namespace

PyObject* raise_core(Op op, Failure failure, const tovi::Error& err) {
    if (failure != Failure::Interrupted && out_of_stack(err)) return raise_own(Op::Any, Failure::StackTooSmall);
    const Row& r = row_for(op, failure);
    switch (r.form) {
        case Text::Full: raise_text(*r.exception, tovi::full_error_message(err)); break;
        case Text::Own: raise_text(*r.exception, std::string(r.text) + err.message()); break;
        case Text::Fixed: return raise_text(*r.exception, r.text);
        case Text::Reraise:
            // The exception of the signal handler that ended a request is the one raised.
            if (PyErr_Occurred()) return nullptr;
            return raise_text(PyExc_RuntimeError, tovi::full_error_message(err));
        case Text::Format:
        case Text::Value:
        case Text::ByOperation: tovi::fatal("a core error mapped to a form it cannot take");
    }
    if (is_network_exception(*r.exception)) return with_network_fields(err);
    return nullptr;
}

PyObject* raise_own(Op op, Failure failure, ...) {
    const Row& r = row_for(op, failure);
    if (r.form == Text::Fixed) {
        PyErr_SetString(*r.exception, r.text);
    } else if (r.form == Text::Format) {
        va_list args;
        va_start(args, failure);
        Ref text(PyUnicode_FromFormatV(r.text, args));
        va_end(args);
        if (text) PyErr_SetObject(*r.exception, text.get());
    } else if (r.form == Text::Value) {
        va_list args;
        va_start(args, failure);
        PyObject* value = va_arg(args, PyObject*);
        va_end(args);
        PyErr_SetObject(*r.exception, value);
    } else {
        tovi::fatal("a module failure mapped to a form it cannot take");
    }
    return nullptr;
}

PyObject* raise_conversion(Op op, ConvertFailure& f) {
    // The kinds an operation raises here under its own name: raised::conversion (errors.hpp).
    Failure failure = Failure::ConvertPython;
    switch (f.kind) {
        case ConvertFailure::Kind::PythonException: failure = Failure::ConvertPython; break;
        case ConvertFailure::Kind::ByteArray: failure = Failure::ConvertBytes; break;
        case ConvertFailure::Kind::UnsupportedType: failure = Failure::ConvertUnsupported; break;
        case ConvertFailure::Kind::UnexpectedType: failure = Failure::ConvertUnexpected; break;
    }
    const Row& r = row_for(op, failure);
    switch (r.form) {
        case Text::Reraise: PyErr_SetRaisedException(f.exception.release()); break;
        case Text::Full: raise_text(*r.exception, f.display()); break;
        case Text::Fixed: raise_text(*r.exception, r.text); break;
        case Text::Own:
        case Text::Format:
        case Text::Value:
        case Text::ByOperation: tovi::fatal("a conversion failure mapped to a form it cannot take");
    }
    // The kinds whose text names no item get the item in a note.
    if (!f.path.empty() && f.kind != ConvertFailure::Kind::ByteArray)
        add_note("at " + f.path);
    return nullptr;
}

PyObject* fatal_error_type() {
    if (PyObject* t = fatal_type.load(std::memory_order_acquire)) return t;
    PyMutex_Lock(&fatal_type_mutex);
    PyObject* t = fatal_type.load(std::memory_order_relaxed);
    if (t == nullptr) {
        t = PyErr_NewExceptionWithDoc(
            "tovi.FatalError",
            Docstring<"tovi.FatalError">::text.data,
            PyExc_BaseException, nullptr);
        if (t != nullptr) fatal_type.store(t, std::memory_order_release);  // kept for the process
    }
    PyMutex_Unlock(&fatal_type_mutex);
    return t;
}

PyObject* raise_text(PyObject* exc_type, std::string_view text) {
    Ref msg(new_str(text));
    if (msg) PyErr_SetObject(exc_type, msg.get());
    return nullptr;
}

void add_path_note(std::string_view root, std::string_view path) {
    if (path.empty()) return;
    std::string note = "at ";
    note += root;
    if (!root.empty() && path.front() != '[') note += '.';
    note += path;
    add_note(note);
}

void add_note(std::string_view text) {
    PyObject* exc = PyErr_GetRaisedException();
    if (exc == nullptr) return;
    Ref note(new_str(text));
    if (note) {
        Ref r(PyObject_CallMethod(exc, "add_note", "O", note.get()));
        if (!r) PyErr_Clear();
    } else {
        PyErr_Clear();
    }
    PyErr_SetRaisedException(exc);
}

void add_processing_note(const char* param) {
    std::string note = "while processing '";
    note += param;
    note += '\'';
    add_note(note);
}

void raise_not_instance(PyObject* obj, const char* expected) {
    if (obj == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
        return;
    }
    Ref name(PyType_GetName(Py_TYPE(obj)));
    if (!name) return;
    PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name.get(), expected);
}

namespace detail {

void raise_fatal(const std::string* message) {
    if (handling_fatal) {
        std::fputs("tovi: fatal error while reporting another fatal error; aborting\n", stderr);
        std::abort();
    }
    handling_fatal = true;
    PyObject* type = fatal_error_type();
    if (type != nullptr) {
        if (message != nullptr && !message->empty())
            raise_text(type, *message);
        else
            PyErr_SetString(type, generic_fatal_message);
    }
    handling_fatal = false;
}

}  // namespace detail
}  // namespace tovi::py
