#include "support/errors.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tovi::py {
namespace {

constexpr const char* generic_fatal_message = "internal error in tovi";

std::atomic<PyObject*> fatal_type{nullptr};
PyMutex fatal_type_mutex{};

// Set while a fatal error is being turned into an exception; a second one arriving in
// that window cannot be reported and ends the process.
thread_local bool handling_fatal = false;

}  // namespace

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

PyObject* raise(PyObject* exc_type, const tovi::Error& err) {
    std::string text = tovi::full_error_message(err);
    return raise_text(exc_type, text);
}

PyObject* raise_text(PyObject* exc_type, std::string_view text) {
    Ref msg(new_str(text));
    if (msg) PyErr_SetObject(exc_type, msg.get());
    return nullptr;
}

void add_processing_note(const char* param) {
    PyObject* exc = PyErr_GetRaisedException();
    if (exc == nullptr) return;
    Ref note(PyUnicode_FromFormat("while processing '%s'", param));
    if (note) {
        Ref r(PyObject_CallMethod(exc, "add_note", "O", note.get()));
        if (!r) PyErr_Clear();
    } else {
        PyErr_Clear();
    }
    PyErr_SetRaisedException(exc);
}

void raise_not_instance(PyObject* obj, const char* expected, const char* param) {
    if (obj == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
    } else {
        Ref name(PyType_GetName(Py_TYPE(obj)));
        if (!name) return;
        PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name.get(), expected);
    }
    if (param != nullptr) add_processing_note(param);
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
