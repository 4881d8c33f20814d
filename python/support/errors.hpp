// How failures leave the module: core errors become built-in exceptions carrying the
// full message; broken invariants (tovi::Fatal) become the fatal-error exception, a
// direct subclass of BaseException so that `except Exception` does not swallow them.
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/ref.hpp"
#include "tovi/error.hpp"

namespace tovi::py {

// The fatal-error exception class (tovi.FatalError), created once per process.
PyObject* fatal_error_type();

// Raises `exc_type` with the full message of `err`; returns null for `return raise(...)`.
PyObject* raise(PyObject* exc_type, const tovi::Error& err);
PyObject* raise_text(PyObject* exc_type, std::string_view text);

// Adds the note "while processing '<param>'" to the exception being raised.
void add_processing_note(const char* param);

// TypeError "'int' object is not an instance of 'str'" (for None: "'None' is not an
// instance of 'str'"), with the processing note for `param` when given.
void raise_not_instance(PyObject* obj, const char* expected, const char* param);

namespace detail {
void raise_fatal(const std::string* message);
}

// Runs a call body, turning an escaping Fatal (or any other C++ exception) into the
// fatal-error exception. `on_error` is what the slot returns after raising.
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
