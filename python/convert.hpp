// Python data <-> JsonValue, in one pass with no intermediate Python objects.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/ref.hpp"
#include "tovi/api/client.hpp"
#include "tovi/json.hpp"

namespace tovi::py {

// Objects already converted in this call with their JSON forms: a conversion that
// meets one of them again takes that form rather than reading the object once more
// (its Python code, if any, runs once).
using ConvertMemo = std::vector<std::pair<PyObject*, const JsonValue*>>;

// Why a Python object could not become a JsonValue.
struct ConvertFailure {
    const ConvertMemo* memo = nullptr;  // conversions to take over, if any
    enum class Kind {
        PythonException,  // Python raised while the object was read; `exception` holds it
        ByteArray,        // "invalid type: byte array, expected any valid JSON value": TypeError
        UnsupportedType,  // "unsupported type X": TypeError
        UnexpectedType,   // "unexpected type: 'X' object is not an instance of 'Y'": TypeError
    };
    Kind kind = Kind::PythonException;
    std::string text;  // the display text, except for PythonException (built on demand)
    Ref exception;
    // Where in the value the failure is, "actions[0].data"; empty for the value itself.
    std::string path;

    // The display text; for a Python exception "<qualified type name>: <str(exc)>". A
    // byte array, whose text is not Python's own, names the item it failed at.
    std::string display() const;
};

// Converts `obj`; on failure fills `failure` and returns false with no exception set.
bool py_to_json(PyObject* obj, JsonValue& out, ConvertFailure& failure);

// py_to_json that raises a failure under Op::Any (see the error table); false with an
// exception set.
bool py_to_json_or_raise(PyObject* obj, JsonValue& out, const ConvertMemo* memo = nullptr);

// JsonValue -> new Python object; null with an exception set if Python fails. Also
// reached as to_py(const JsonValue&) from the binding templates.
PyObject* json_to_py(const JsonValue& value);

// The answer of an HTTP call as Python data, or its error raised as the error table
// says for its kind.
PyObject* wrap_for_python(const Result<JsonValue, HttpError>& result);

}  // namespace tovi::py
