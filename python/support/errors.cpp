#include "support/errors.hpp"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "convert.hpp"
#include "tovi/abi/abi.hpp"
#include "tovi/abi/fetch.hpp"
#include "tovi/api/client.hpp"
#include "tovi/chain/action.hpp"
#include "tovi/chain/transaction.hpp"
#include "tovi/crypto.hpp"
#include "tovi/name.hpp"
#include "tovi/time.hpp"

namespace tovi::py {
namespace {

enum class Text : std::uint8_t {
    Full,     // full_error_message of the core error (or the conversion's display text)
    Own,      // `text`, then the core error's own message (no causes)
    Fixed,    // `text`
    Format,   // `text` as a PyUnicode_FromFormat format, with the raiser's arguments
    Value,    // the raiser's one object as the exception's argument
    Reraise,  // the Python exception that caused the failure, unchanged
};

struct Row {
    Op op;
    Failure failure;
    PyObject* const* exception;  // &PyExc_ValueError, ...
    Text form;
    const char* text;
};

// The one place where failures become exceptions. A call site raises under an
// operation; the row of that operation is used if there is one, else the Op::Any row
// of the failure. The texts here are contractual: programs and tests match them.
const Row table[] = {
    // operation              failure                            exception            text
    {Op::Any,                 Failure::InvalidName,              &PyExc_ValueError,   Text::Full, nullptr},
    {Op::Any,                 Failure::TimeError,                &PyExc_ValueError,   Text::Full, nullptr},
    {Op::Any,                 Failure::InvalidCryptoData,        &PyExc_ValueError,   Text::Full, nullptr},
    {Op::Any,                 Failure::ABIError,                 &PyExc_ValueError,   Text::Full, nullptr},
    {Op::Any,                 Failure::ActionError,              &PyExc_ValueError,   Text::Full, nullptr},
    {Op::Any,                 Failure::TransactionError,         &PyExc_ValueError,   Text::Full, nullptr},
    {Op::TransactionLink,     Failure::TransactionError,         &PyExc_RuntimeError, Text::Full, nullptr},
    {Op::SignedTransactionSend, Failure::TransactionError,       &PyExc_RuntimeError, Text::Full, nullptr},
    {Op::Any,                 Failure::HttpStatus,               &PyExc_RuntimeError, Text::Own,  "HTTP error: "},
    {Op::Any,                 Failure::HttpConnection,           &PyExc_RuntimeError, Text::Own,  "HTTP error: "},
    {Op::Any,                 Failure::HttpJson,                 &PyExc_ValueError,   Text::Own,  "JSON error: "},
    {Op::Any,                 Failure::FetchABI,                 &PyExc_ValueError,   Text::Full, nullptr},
    {Op::Any,                 Failure::NotPermissionLevel,       &PyExc_ValueError,   Text::Format,
     "Cannot create PermissionLevel from object: %U [%U]"},
    {Op::Any,                 Failure::NotAuthorization,         &PyExc_ValueError,   Text::Fixed,
     "invalid value for PermissionLevel: 23"},
    {Op::TimePointNew,        Failure::NotTime,                  &PyExc_ValueError,   Text::Fixed,
     "need a string, a datetime or a tuple (year, month, day, hour, minute, second, millisecond)"},
    {Op::TimePointSecNew,     Failure::NotTime,                  &PyExc_ValueError,   Text::Fixed,
     "need a string, a datetime or a tuple (year, month, day, hour, minute, second)"},
    {Op::Any,                 Failure::SharedBorrowConflict,     &PyExc_RuntimeError, Text::Fixed, "Already mutably borrowed"},
    {Op::Any,                 Failure::ExclusiveBorrowConflict,  &PyExc_RuntimeError, Text::Fixed, "Already borrowed"},
    {Op::Any,                 Failure::ConvertPython,            nullptr,             Text::Reraise, nullptr},
    {Op::Any,                 Failure::ConvertMessage,           &PyExc_Exception,    Text::Full, nullptr},
    {Op::Any,                 Failure::ConvertUnsupported,       &PyExc_TypeError,    Text::Full, nullptr},
    {Op::Any,                 Failure::ConvertUnexpected,        &PyExc_TypeError,    Text::Full, nullptr},
    {Op::Any,                 Failure::IntBeyond128Bits,         &PyExc_OverflowError, Text::Fixed, "Python int larger than 128 bits"},
    {Op::Any,                 Failure::MissingField,             &PyExc_KeyError,     Text::Value, nullptr},
    {Op::Any,                 Failure::StackTooSmall,            &PyExc_RecursionError, Text::Fixed,
     "not enough stack left on this thread to read a JSON document"},
    {Op::Any,                 Failure::SecondInterpreter,        &PyExc_ImportError,  Text::Fixed,
     "tovi can only be imported by one interpreter per process"},
    {Op::Any,                 Failure::NotAModule,               &PyExc_TypeError,    Text::Fixed,
     "tovi: module execution needs a module object"},
    {Op::Any,                 Failure::ModuleNameNotText,        &PyExc_TypeError,    Text::Fixed, "__module__ is not a str"},
    {Op::APIClientCall,       Failure::ConvertPython,            &PyExc_ValueError,   Text::Full, nullptr},
    {Op::APIClientCall,       Failure::ConvertMessage,           &PyExc_ValueError,   Text::Full, nullptr},
    {Op::APIClientCall,       Failure::ConvertUnsupported,       &PyExc_ValueError,   Text::Full, nullptr},
    {Op::APIClientCall,       Failure::ConvertUnexpected,        &PyExc_ValueError,   Text::Full, nullptr},
};

const Row& row_for(Op op, Failure failure) {
    const Row* fallback = nullptr;
    for (const Row& r : table) {
        if (r.failure != failure) continue;
        if (r.op == op) return r;
        if (r.op == Op::Any) fallback = &r;
    }
    if (fallback == nullptr) tovi::fatal("no exception mapping for this failure");
    return *fallback;
}

constexpr const char* generic_fatal_message = "internal error in tovi";

std::atomic<PyObject*> fatal_type{nullptr};
PyMutex fatal_type_mutex{};

// Set while a fatal error is being turned into an exception; a second one arriving in
// that window cannot be reported and ends the process.
thread_local bool handling_fatal = false;

}  // namespace

Failure failure_of(const InvalidName&) { return Failure::InvalidName; }
Failure failure_of(const TimeError&) { return Failure::TimeError; }
Failure failure_of(const InvalidCryptoData&) { return Failure::InvalidCryptoData; }
Failure failure_of(const ABIError&) { return Failure::ABIError; }
Failure failure_of(const ActionError&) { return Failure::ActionError; }
Failure failure_of(const TransactionError&) { return Failure::TransactionError; }
Failure failure_of(const HttpError& e) {
    switch (e.kind) {
        case HttpError::Kind::HttpError: return Failure::HttpStatus;
        case HttpError::Kind::ConnectionError: return Failure::HttpConnection;
        case HttpError::Kind::JsonError: return Failure::HttpJson;
    }
    return Failure::HttpConnection;
}

// A failed request keeps its own HTTP row (see raise_fetch_abi); the rest are ValueError.
Failure failure_of(const FetchABIError&) { return Failure::FetchABI; }

PyObject* raise_core(Op op, Failure failure, const tovi::Error& err) {
    const Row& r = row_for(op, failure);
    switch (r.form) {
        case Text::Full: return raise_text(*r.exception, tovi::full_error_message(err));
        case Text::Own: return raise_text(*r.exception, std::string(r.text) + err.message());
        case Text::Fixed: return raise_text(*r.exception, r.text);
        case Text::Format:
        case Text::Value:
        case Text::Reraise: break;
    }
    tovi::fatal("a core error mapped to a form it cannot take");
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
    Failure failure = Failure::ConvertMessage;
    switch (f.kind) {
        case ConvertFailure::Kind::PythonException: failure = Failure::ConvertPython; break;
        case ConvertFailure::Kind::Message: failure = Failure::ConvertMessage; break;
        case ConvertFailure::Kind::UnsupportedType: failure = Failure::ConvertUnsupported; break;
        case ConvertFailure::Kind::UnexpectedType: failure = Failure::ConvertUnexpected; break;
    }
    const Row& r = row_for(op, failure);
    switch (r.form) {
        case Text::Reraise: PyErr_SetRaisedException(f.exception.release()); return nullptr;
        case Text::Full: return raise_text(*r.exception, f.display());
        case Text::Fixed: return raise_text(*r.exception, r.text);
        case Text::Own:
        case Text::Format:
        case Text::Value: break;
    }
    tovi::fatal("a conversion failure mapped to a form it cannot take");
}

PyObject* fatal_error_type() {
    if (PyObject* t = fatal_type.load(std::memory_order_acquire)) return t;
    PyMutex_Lock(&fatal_type_mutex);
    PyObject* t = fatal_type.load(std::memory_order_relaxed);
    if (t == nullptr) {
        t = PyErr_NewExceptionWithDoc(
            "tovi.FatalError",
            "Raised when an internal invariant of tovi is broken or an unimplemented path is taken.",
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
