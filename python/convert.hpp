// Python data <-> JsonValue, in one pass with no intermediate Python objects.
#pragma once

#include <string>

#include "support/ref.hpp"
#include "tovi/api/client.hpp"
#include "tovi/json.hpp"

namespace tovi::py {

// Why a Python object could not become a JsonValue.
struct ConvertFailure {
    enum class Kind {
        PythonException,  // Python raised while the object was read; `exception` holds it
        OutOfRange,       // "JSON number out of range": ValueError
        ByteArray,        // "invalid type: byte array, expected any valid JSON value": TypeError
        UnsupportedType,  // "unsupported type X": TypeError
        UnexpectedType,   // "unexpected type: 'X' object is not an instance of 'Y'": TypeError
    };
    Kind kind = Kind::OutOfRange;
    std::string text;  // the display text, except for PythonException (built on demand)
    Ref exception;
    // Where in the value the failure is, "actions[0].data"; empty for the value itself.
    std::string path;

    // The display text; for a Python exception "<qualified type name>: <str(exc)>". The
    // two kinds without a text of Python's own name the item they failed at.
    std::string display() const;
};

// Converts `obj`; on failure fills `failure` and returns false with no exception set.
bool py_to_json(PyObject* obj, JsonValue& out, ConvertFailure& failure);

// py_to_json that raises a failure under Op::Any (see the error table); false with an
// exception set.
bool py_to_json_or_raise(PyObject* obj, JsonValue& out);

// JsonValue -> new Python object; null with an exception set if Python fails. Also
// reached as to_py(const JsonValue&) from the binding templates.
PyObject* json_to_py(const JsonValue& value);

// The answer of an HTTP call as Python data, or its error raised as the error table
// says for its kind.
PyObject* wrap_for_python(const Result<JsonValue, HttpError>& result);

}  // namespace tovi::py
