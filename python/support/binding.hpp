// Argument binding shared by every constructor, method and function: positional or
// keyword arguments under the names of the call signature (support/signature.hpp),
// defaults and keyword-only parameters, CPython's own wording for binding errors, and
// the conversion of each argument to the C++ type of the function's parameter, with
// the note "while processing '<param>'" on a failed conversion.
//
// Parameter types a bound function may take (ArgOf below):
//   PyObject*                 any object (borrowed for the call)
//   std::string_view          a str, as UTF-8
//   const Core&               an instance of the module class holding Core, read under
//                             a shared borrow for the whole call (support/classes.hpp)
//   BytesLike                 any object with the buffer protocol (bytes, bytearray,
//                             memoryview...), read as contiguous bytes
//   double, bool, integers    Python's float(), truth and __index__ conversions
//   std::optional<T>          None, or a T
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "support/errors.hpp"
#include "support/ref.hpp"
#include "support/signature.hpp"

namespace tovi::py {

// What the binder needs of a signature at run time.
struct Params {
    const char* owner;  // the class of a method or static method ("Transaction"), or null
    const char* name;   // "sign", "Name", "push_action"
    const char* const* names;
    const bool* required;
    Py_ssize_t count;
    Py_ssize_t positional;  // parameters that may be passed by position
};

// Vectorcall form. Fills out[0..count) with borrowed references, null for a parameter
// left to its default; false with TypeError set on failure.
bool bind_args(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// A `*name` parameter (at `index`) is not given by keyword: false with CPython's
// TypeError when a keyword names it.
bool varargs_not_by_keyword(const Params& params, Py_ssize_t index, PyObject* kwnames);

// tp_new form: a tuple and an optional dict.
bool bind_args(const Params& params, PyObject* args, PyObject* kwargs, PyObject** out);

// The argument converters. Each has a Storage (default-constructible, it may hold a
// buffer or a borrow for the call), `load` from an object (false with an exception
// set), `fallback` from a default of the signature, and `get`.
template <class T>
struct ArgOf;

template <>
struct ArgOf<PyObject*> {
    struct Storage {
        PyObject* obj = nullptr;
        Ref owned;  // a default made for the call
    };
    static bool load(PyObject* obj, Storage& s) {
        s.obj = obj;
        return true;
    }
    static bool fallback(const DefaultValue& d, Storage& s);
    static PyObject* get(Storage& s) { return s.obj; }
};

template <>
struct ArgOf<std::string_view> {
    using Storage = std::string_view;
    static bool load(PyObject* obj, Storage& s);
    static bool fallback(const DefaultValue& d, Storage& s) {
        if (d.kind != DefaultValue::Kind::Str) tovi::fatal("a str parameter needs a str default");
        s = std::string_view(d.text, d.text_size);
        return true;
    }
    static std::string_view get(Storage& s) { return s; }
};

// Any bytes-like object, as contiguous bytes (the buffer is held for the call).
struct BytesLike {
    std::span<const std::uint8_t> data;
};

template <>
struct ArgOf<BytesLike> {
    class Storage {
    public:
        Storage() = default;
        Storage(const Storage&) = delete;
        Storage& operator=(const Storage&) = delete;
        ~Storage() {
            if (held_) PyBuffer_Release(&view_);
        }
        bool acquire(PyObject* obj);
        BytesLike bytes() const {
            return {{static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)}};
        }

    private:
        Py_buffer view_{};
        bool held_ = false;
    };
    static bool load(PyObject* obj, Storage& s) { return s.acquire(obj); }
    static bool fallback(const DefaultValue&, Storage&) { tovi::fatal("a bytes-like parameter has no default"); }
    static BytesLike get(Storage& s) { return s.bytes(); }
};

template <>
struct ArgOf<double> {
    using Storage = double;
    static bool load(PyObject* obj, Storage& s) {
        s = PyFloat_AsDouble(obj);
        return !(s == -1.0 && PyErr_Occurred());
    }
    static bool fallback(const DefaultValue& d, Storage& s) {
        if (d.kind == DefaultValue::Kind::Float)
            s = d.float_value;
        else if (d.kind == DefaultValue::Kind::Int)
            s = static_cast<double>(d.int_value);
        else
            tovi::fatal("a float parameter needs a number default");
        return true;
    }
    static double get(Storage& s) { return s; }
};

template <>
struct ArgOf<bool> {
    using Storage = bool;
    static bool load(PyObject* obj, Storage& s) {
        const int truth = PyObject_IsTrue(obj);
        if (truth < 0) return false;
        s = truth != 0;
        return true;
    }
    static bool fallback(const DefaultValue& d, Storage& s) {
        if (d.kind != DefaultValue::Kind::True && d.kind != DefaultValue::Kind::False)
            tovi::fatal("a bool parameter needs True or False as default");
        s = d.kind == DefaultValue::Kind::True;
        return true;
    }
    static bool get(Storage& s) { return s; }
};

// Reads an int (through __index__) into [min, max]; OverflowError outside.
bool load_integer(PyObject* obj, long long min, unsigned long long max, bool is_signed, long long& as_signed,
                  unsigned long long& as_unsigned);

template <std::integral T>
    requires(!std::same_as<T, bool>)
struct ArgOf<T> {
    using Storage = T;
    static bool load(PyObject* obj, Storage& s) {
        long long sv = 0;
        unsigned long long uv = 0;
        if (!load_integer(obj, static_cast<long long>(std::numeric_limits<T>::min()),
                          static_cast<unsigned long long>(std::numeric_limits<T>::max()), std::is_signed_v<T>, sv, uv))
            return false;
        s = std::is_signed_v<T> ? static_cast<T>(sv) : static_cast<T>(uv);
        return true;
    }
    static bool fallback(const DefaultValue& d, Storage& s) {
        if (d.kind != DefaultValue::Kind::Int) tovi::fatal("an int parameter needs an int default");
        s = static_cast<T>(d.int_value);
        return true;
    }
    static T get(Storage& s) { return s; }
};

template <class T>
struct ArgOf<std::optional<T>> {
    struct Storage {
        typename ArgOf<T>::Storage inner{};
        bool present = false;
    };
    static bool load(PyObject* obj, Storage& s) {
        if (obj == Py_None) return true;
        s.present = true;
        return ArgOf<T>::load(obj, s.inner);
    }
    static bool fallback(const DefaultValue& d, Storage& s) {
        if (d.kind == DefaultValue::Kind::None) return true;
        s.present = true;
        return ArgOf<T>::fallback(d, s.inner);
    }
    static std::optional<T> get(Storage& s) {
        if (!s.present) return std::nullopt;
        return ArgOf<T>::get(s.inner);
    }
};

}  // namespace tovi::py
