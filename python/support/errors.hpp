// How failures leave the module. Which Python exception a failure raises, and with
// which text, is decided in one table (errors.cpp), keyed by the operation and the kind
// of failure; call sites name both and never pick an exception class themselves.
// Broken invariants (tovi::Fatal) become the fatal-error exception, a direct subclass
// of BaseException so that `except Exception` does not swallow them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "support/ref.hpp"
#include "tovi/error.hpp"

namespace tovi {
class InvalidName;
class InvalidSymbol;
class InvalidAsset;
class SerializeError;
class TimeError;
class InvalidCryptoData;
class ABIError;
class ActionError;
class TransactionError;
class HttpError;
class FetchABIError;
class ClientOptionError;
class WaitError;
class TableError;
class ColumnsError;
namespace ship {
class ShipError;
}  // namespace ship
}  // namespace tovi

namespace tovi::py {

struct ConvertFailure;

// The operations whose failures map differently from the default row of their kind.
// Everything else raises under Op::Any. What each raises under its own name is listed
// in raised_under, below.
enum class Op : std::uint8_t {
    Any,
    TimePointNew,           // TimePoint(dt)
    TimePointSecNew,        // TimePointSec(dt)
    TransactionLink,        // Transaction.link
    SignedTransactionSend,  // SignedTransaction.send
    APIClientCall,          // APIClient.call: its params
    Count,                  // not an operation: their number (stays last)
};

// What failed. Core errors are keyed by their type (and variant where it matters);
// the rest are failures found by this module itself.
enum class Failure : std::uint8_t {
    InvalidName,
    InvalidSymbol,
    InvalidAsset,
    AssetSymbolMismatch,  // InvalidAsset: arithmetic or ordering across symbols
    AssetDivisionByZero,  // InvalidAsset: an asset divided by zero
    SerializeError,
    TimeError,
    InvalidCryptoData,
    ABIError,
    ActionError,
    TransactionError,
    HttpStatus,        // HttpError: an error status
    HttpConnection,    // HttpError: the exchange failed
    HttpTimeout,       // HttpError: a time limit ended the exchange
    HttpJson,          // HttpError: the answer is not JSON
    FetchABI,          // FetchABIError other than a failed request (no ABI, a bad answer)
    Interrupted,       // a request abandoned for a pending signal: its handler's exception stands
    TxNetwork,         // TransactionError Network: the exchange failed or its answer is no JSON
    TxNetworkStatus,   // TransactionError Network: the node answered with an error status
    TxTimeout,         // TransactionError Network: a time limit ended the exchange
    TxRefused,         // TransactionError NodeosError with the node's error object
    ClientOption,      // a setting of APIClient (or a time limit) that cannot be used
    NotTextList,       // fallbacks: not an iterable of str (arg: the offending object's type)
    WaitFailed,        // WaitError: the transaction failed, or expired unknown
    WaitTimedOut,      // WaitError: the state was not reached in time
    WaitNetwork,       // WaitError: a status request failed
    WaitNetworkTimeout,  // WaitError: a status request ended by a time limit
    WaitInvalidId,       // WaitError: the ID is not 64 hex digits
    BadFinalState,     // wait_for's `until` (arg: the str)
    NotPermissionLevel,  // PermissionLevel.from_py of anything else (args: str(obj), str(type))
    NotAuthorization,    // Action's authorization neither a level nor a list
    NotTime,             // a time class given something that is no time
    SharedBorrowConflict,
    ExclusiveBorrowConflict,
    ConvertPython,       // py_to_json: Python raised while the object was read
    ConvertBytes,        // py_to_json: a bytes object
    ConvertUnsupported,  // py_to_json: "unsupported type X"
    ConvertUnexpected,   // py_to_json: "unexpected type: ..."
    SequenceTooLong,     // py_to_json: a __len__ beyond any array (arg: the length)
    IntBeyond128Bits,    // py_to_json: an int that no 128-bit integer holds
    MissingField,        // py_to_json: a dataclass field missing from __dict__ (arg: the name)
    StackTooSmall,       // a JSON text whose nesting needs more stack than the thread has left
    SecondInterpreter,   // import from another interpreter of the process
    NotAModule,          // module execution given something else
    ModuleNameNotText,   // a class whose __module__ is no str (repr)
    DigestSize,          // a digest of another length than 32 bytes (arg: the length)
    UnknownKeyType,      // PrivateKey.generate of an unknown kind (arg: the kind)
    NotDecimal,          // Asset.from_decimal of anything but a Decimal or an int (arg: the object)
    NotRestorable,       // tovi._restore given a state it did not make
    TableArgument,       // TableError: a key type, index, bound or page size that cannot be used
    TableAnswer,         // TableError: the node's answer is not a table page
    TableStalled,        // TableError: the node's pages do not advance
    NotTableKey,         // a table key, index or scope neither a str nor an int (arg: the object)
    ColumnsError,        // ABI.decode_columns: no columnar form, or a row that failed
    NotPayloads,         // decode_columns' payloads no sequence (arg: the type name)
    BadNamesAs,          // decode_columns' names_as neither "text" nor "uint64" (arg: the text)
    AsyncClientOtherLoop,  // an AsyncAPIClient used from a second loop while requests run on the first
    AsyncScanBusy,       // an async table or scope scan asked for a row while one is awaited
    ShipEndpoint,        // ShipError Endpoint: an endpoint that is no ws:// URL
    ShipConnection,      // ShipError Connection: no connection, or it ended, on every endpoint
    ShipTimeout,         // ShipError Timeout: a time limit
    ShipProtocol,        // ShipError Protocol: the node broke the protocol, on every endpoint
    NotRunTransaction,   // a read-only or dry run given no transaction nor actions (arg: the type name)
    NotRunAction,        // an item of its list of actions that is no Action (args: the index, the type name)
    NoSuchPermission,    // Account.permission of a name the account lacks (arg: the name)
    NotBalance,          // a get_currency_balance answer holding something else than balances
    Count,               // not a failure: their number (stays last)
};

inline constexpr std::size_t op_count = static_cast<std::size_t>(Op::Count);
inline constexpr std::size_t failure_count = static_cast<std::size_t>(Failure::Count);

// What an operation other than Op::Any raises under its own name: every kind the
// failure_of of its core error can give, or its own raise passes. Each needs a row of
// its own or an Op::Any row in the table, and the table has no row of an operation
// for a kind it does not raise; errors.cpp checks both when it is compiled.
namespace raised {
inline constexpr Failure time_input[] = {Failure::NotTime};
inline constexpr Failure transaction_flow[] = {Failure::TransactionError, Failure::TxNetwork,
                                               Failure::TxNetworkStatus,  Failure::TxTimeout,
                                               Failure::TxRefused,        Failure::Interrupted};
inline constexpr Failure conversion[] = {Failure::ConvertPython, Failure::ConvertBytes,
                                         Failure::ConvertUnsupported, Failure::ConvertUnexpected};
}  // namespace raised

constexpr std::span<const Failure> raised_under(Op op) {
    switch (op) {
        case Op::TimePointNew:
        case Op::TimePointSecNew: return raised::time_input;  // raise_own(op, Failure::NotTime)
        case Op::TransactionLink:
        case Op::SignedTransactionSend: return raised::transaction_flow;  // failure_of(TransactionError)
        case Op::APIClientCall: return raised::conversion;  // raise_conversion
        case Op::Any:
        case Op::Count: break;
    }
    return {};
}

Failure failure_of(const InvalidName&);
Failure failure_of(const InvalidSymbol&);
Failure failure_of(const InvalidAsset&);
Failure failure_of(const SerializeError&);
Failure failure_of(const TimeError&);
Failure failure_of(const InvalidCryptoData&);
Failure failure_of(const ABIError&);
Failure failure_of(const ActionError&);
Failure failure_of(const TransactionError&);
Failure failure_of(const HttpError&);
Failure failure_of(const FetchABIError&);
Failure failure_of(const ClientOptionError&);
Failure failure_of(const WaitError&);
Failure failure_of(const TableError&);
Failure failure_of(const ColumnsError&);
Failure failure_of(const ship::ShipError&);

// The module's own exception classes: tovi.api.HTTPError (RuntimeError), its subclass
// tovi.api.TimeoutError, and tovi.chain.PushError (HTTPError and ValueError). Where the
// failure of an operation is a ValueError (push_action), HTTP failures are instances of
// subclasses that are ValueError as well. Created by the submodules' execution; null
// before.
struct NetworkExceptions {
    PyObject* http_error = nullptr;
    PyObject* timeout_error = nullptr;
    PyObject* http_value_error = nullptr;
    PyObject* timeout_value_error = nullptr;
    PyObject* push_error = nullptr;
};
extern NetworkExceptions network_exceptions;

// Adds HTTPError and TimeoutError to tovi.api, and PushError to tovi.chain.
int add_api_exceptions(PyObject* module);
int add_chain_exceptions(PyObject* module);

// Raises a core error as the table says for (op, its kind). Returns null, so that
// `return raise_error(op, err);` ends a call.
PyObject* raise_core(Op op, Failure failure, const tovi::Error& err);

template <class E>
PyObject* raise_error(Op op, const E& err) {
    return raise_core(op, failure_of(err), err);
}

// Raises one of the module's own failures; a row with a format text takes its
// arguments here (PyUnicode_FromFormat conventions), a row that raises a value takes
// that object. Returns null.
PyObject* raise_own(Op op, Failure failure, ...);

// Raises a failed Python -> JSON conversion (it takes the failure's exception, if any).
PyObject* raise_conversion(Op op, ConvertFailure& failure);

// The fatal-error exception class (tovi.FatalError), created once per process.
PyObject* fatal_error_type();

PyObject* raise_text(PyObject* exc_type, std::string_view text);

// Adds `note` to the exception being raised (Python's add_note).
void add_note(std::string_view note);

// Adds the note "at <root>.<path>" ("at data.memo", "at value[2]") to the exception
// being raised: where in a value a packing failed. Nothing when `path` is empty.
void add_path_note(std::string_view root, std::string_view path);

// Adds the note "while processing '<param>'" to the exception being raised.
void add_processing_note(const char* param);

// TypeError "'int' object is not an instance of 'str'" (for None: "'None' is not an
// instance of 'str'").
void raise_not_instance(PyObject* obj, const char* expected);

namespace detail {
void raise_fatal(const std::string* message);
}

// Runs a call body, turning an escaping Fatal (or any other C++ exception) into the
// fatal-error exception and bad_alloc into MemoryError. `on_error` is what the entry
// point returns after raising. Every entry point of the module runs inside one.
template <class F>
auto guard(F&& body, decltype(body()) on_error) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const tovi::Fatal& f) {
        detail::raise_fatal(&f.message());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        detail::raise_fatal(nullptr);
    }
    return on_error;
}

}  // namespace tovi::py
