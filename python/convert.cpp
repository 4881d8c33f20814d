#include "convert.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "module.hpp"
#include "support/classes.hpp"
#include "support/errors.hpp"
#include "tovi/convert.hpp"

namespace tovi::py {
namespace {

// collections.abc.Sequence and Mapping, looked up once per process.
struct Abcs {
    PyObject* sequence;
    PyObject* mapping;
};
std::atomic<Abcs*> abcs_cache{nullptr};
PyMutex abcs_mutex{};

const Abcs* abcs() {
    if (Abcs* a = abcs_cache.load(std::memory_order_acquire)) return a;
    PyMutex_Lock(&abcs_mutex);
    Abcs* a = abcs_cache.load(std::memory_order_relaxed);
    if (a == nullptr) {
        Ref mod(PyImport_ImportModule("collections.abc"));
        if (mod) {
            Ref seq(PyObject_GetAttrString(mod.get(), "Sequence"));
            Ref map(PyObject_GetAttrString(mod.get(), "Mapping"));
            if (seq && map) {
                a = new Abcs{seq.release(), map.release()};  // kept for the process
                abcs_cache.store(a, std::memory_order_release);
            }
        }
    }
    PyMutex_Unlock(&abcs_mutex);
    return a;
}

bool fail_python(ConvertFailure& f) {
    f.kind = ConvertFailure::Kind::PythonException;
    f.exception = Ref(PyErr_GetRaisedException());
    return false;
}

bool fail_kind(ConvertFailure& f, ConvertFailure::Kind kind, const char* text) {
    f.kind = kind;
    f.text = text;
    return false;
}

// Unwinding a failure out of a container: each level puts its part of the path in
// front, "[2]" for an item, "memo" for a member ("actions[2].data.memo").
bool failed_at(ConvertFailure& f, std::string segment) {
    if (!f.path.empty() && f.path.front() != '[') f.path.insert(0, 1, '.');
    f.path.insert(0, segment);
    return false;
}

// A member's key is the caller's text: shown as messages quote inputs (cut when long,
// never a private key whole), without the quotes.
bool failed_at(ConvertFailure& f, std::string_view key) { return failed_at(f, quote_input(key, "", "")); }

bool failed_at(ConvertFailure& f, Py_ssize_t index) { return failed_at(f, "[" + std::to_string(index) + "]"); }

std::string type_name_of(PyObject* obj, bool qualified) {
    Ref name(qualified ? PyType_GetQualName(Py_TYPE(obj)) : PyType_GetName(Py_TYPE(obj)));
    std::string_view text;
    if (!name || !PyUnicode_Check(name.get()) || !str_view(name.get(), text)) {
        PyErr_Clear();
        return "unknown";
    }
    return std::string(text);
}

bool fail_unsupported(ConvertFailure& f, PyObject* obj) {
    f.kind = ConvertFailure::Kind::UnsupportedType;
    f.text = "unsupported type " + type_name_of(obj, true);
    return false;
}

bool fail_unexpected(ConvertFailure& f, PyObject* obj, const char* expected) {
    f.kind = ConvertFailure::Kind::UnexpectedType;
    f.text = "unexpected type: '" + type_name_of(obj, false) + "' object is not an instance of '" + expected + "'";
    return false;
}

bool convert(PyObject* obj, JsonValue& out, ConvertFailure& f);

bool convert_int(PyObject* obj, JsonValue& out, ConvertFailure& f) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (v == -1 && PyErr_Occurred()) return fail_python(f);
    if (overflow == 0) {
        out = JsonValue(static_cast<std::int64_t>(v));
        return true;
    }
    if (overflow > 0) {
        unsigned long long u = PyLong_AsUnsignedLongLong(obj);
        if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
            out = JsonValue(static_cast<std::uint64_t>(u));
            return true;
        }
        PyErr_Clear();
    }
    // Beyond 64 bits and within 128 bits: the exact digits; beyond that the integer
    // conversion itself fails.
    unsigned char buf[16];
    const int flags = Py_ASNATIVEBYTES_LITTLE_ENDIAN | (overflow > 0 ? Py_ASNATIVEBYTES_UNSIGNED_BUFFER : 0);
    Py_ssize_t needed = PyLong_AsNativeBytes(obj, buf, sizeof buf, flags);
    if (needed < 0) return fail_python(f);
    if (needed > static_cast<Py_ssize_t>(sizeof buf)) {
        raise_own(Op::Any, Failure::IntBeyond128Bits);
        return fail_python(f);
    }
    uint128 bits = 0;
    for (int i = 15; i >= 0; --i) bits = bits << 8 | buf[i];
    out = JsonValue::big_number(overflow > 0 ? uint128_to_string(bits) : int128_to_string(static_cast<int128>(bits)));
    return true;
}

// Converts the items of a sequence by index. Only an exact list or tuple is trusted
// with its length: any other sequence's __len__ may claim anything, so room grows as
// its items actually come (a claim beyond any array fails at once).
bool convert_indexed(PyObject* obj, JsonValue& out, ConvertFailure& f) {
    Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) return fail_python(f);
    JsonArray items;
    if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) {
        items.reserve(static_cast<std::size_t>(n));
    } else if (static_cast<std::size_t>(n) > items.max_size()) {
        raise_own(Op::Any, Failure::SequenceTooLong, n);
        return fail_python(f);
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item(PySequence_GetItem(obj, i));
        if (!item) return fail_python(f);
        JsonValue v;
        if (!convert(item.get(), v, f)) return failed_at(f, i);
        items.push_back(std::move(v));
    }
    out = JsonValue(std::move(items));
    return true;
}

bool convert_iterable(PyObject* obj, JsonValue& out, ConvertFailure& f) {
    Ref it(PyObject_GetIter(obj));
    if (!it) return fail_python(f);
    JsonArray items;
    while (true) {
        Ref item(PyIter_Next(it.get()));
        if (!item) {
            if (PyErr_Occurred()) return fail_python(f);
            break;
        }
        JsonValue v;
        if (!convert(item.get(), v, f)) return failed_at(f, static_cast<Py_ssize_t>(items.size()));
        items.push_back(std::move(v));
    }
    out = JsonValue(std::move(items));
    return true;
}

// Builds an object from parallel key and value lists taken once from the mapping.
bool convert_pairs(PyObject* keys, PyObject* values, JsonValue& out, ConvertFailure& f) {
    Ref key_seq(PySequence_Fast(keys, "keys() did not return an iterable"));
    if (!key_seq) return fail_python(f);
    Ref value_seq(PySequence_Fast(values, "values() did not return an iterable"));
    if (!value_seq) return fail_python(f);
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(key_seq.get());
    const Py_ssize_t nv = PySequence_Fast_GET_SIZE(value_seq.get());
    JsonObject object;
    object.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n && i < nv; ++i) {
        PyObject* key = PySequence_Fast_GET_ITEM(key_seq.get(), i);
        if (!PyUnicode_Check(key)) return fail_unexpected(f, key, "str");
        std::string_view text;
        if (!str_view(key, text)) return fail_python(f);
        JsonValue v;
        if (!convert(PySequence_Fast_GET_ITEM(value_seq.get(), i), v, f)) return failed_at(f, text);
        object.insert_or_assign(std::string(text), std::move(v));
    }
    out = JsonValue(std::move(object));
    return true;
}

bool convert_dict(PyObject* dict, JsonValue& out, ConvertFailure& f) {
    Ref keys(PyDict_Keys(dict));
    if (!keys) return fail_python(f);
    Ref values(PyDict_Values(dict));
    if (!values) return fail_python(f);
    return convert_pairs(keys.get(), values.get(), out, f);
}

bool convert_mapping(PyObject* obj, JsonValue& out, ConvertFailure& f) {
    // keys() and values() may hand out lists that other code (or other threads) still
    // change: convert from tuples of our own.
    Ref keys_result(PyObject_CallMethod(obj, "keys", nullptr));
    if (!keys_result) return fail_python(f);
    Ref keys(PySequence_Tuple(keys_result.get()));
    if (!keys) return fail_python(f);
    Ref values_result(PyObject_CallMethod(obj, "values", nullptr));
    if (!values_result) return fail_python(f);
    Ref values(PySequence_Tuple(values_result.get()));
    if (!values) return fail_python(f);
    return convert_pairs(keys.get(), values.get(), out, f);
}

// Returns 1 when converted, 0 when `obj` is no dataclass instance, -1 on failure.
int convert_dataclass(PyObject* obj, JsonValue& out, ConvertFailure& f) {
    PyObject* fields_raw = nullptr;
    int found = PyObject_GetOptionalAttrString(obj, "__dataclass_fields__", &fields_raw);
    if (found < 0) return fail_python(f), -1;
    if (found == 0) return 0;
    Ref fields(fields_raw);
    if (!PyDict_Check(fields.get())) return fail_unexpected(f, fields.get(), "dict"), -1;
    Ref dict(PyObject_GetAttrString(obj, "__dict__"));
    if (!dict) return fail_python(f), -1;
    if (!PyDict_Check(dict.get())) return fail_unexpected(f, dict.get(), "dict"), -1;
    Ref keys(PyDict_Keys(fields.get()));
    if (!keys) return fail_python(f), -1;
    JsonObject object;
    const Py_ssize_t n = PyList_GET_SIZE(keys.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* key = PyList_GET_ITEM(keys.get(), i);
        if (!PyUnicode_Check(key)) return fail_unexpected(f, key, "str"), -1;
        PyObject* value = nullptr;
        int has = PyDict_GetItemRef(dict.get(), key, &value);
        if (has < 0) return fail_python(f), -1;
        if (has == 0) {
            raise_own(Op::Any, Failure::MissingField, key);
            return fail_python(f), -1;
        }
        Ref value_ref(value);
        std::string_view text;
        if (!str_view(key, text)) return fail_python(f), -1;
        JsonValue v;
        if (!convert(value, v, f)) return failed_at(f, text), -1;
        object.insert_or_assign(std::string(text), std::move(v));
    }
    out = JsonValue(std::move(object));
    return 1;
}

bool convert_inner(PyObject* obj, JsonValue& out, ConvertFailure& f) {
    if (obj == Py_None) {
        out = JsonValue();
        return true;
    }
    if (PyBool_Check(obj)) {
        out = JsonValue(obj == Py_True);
        return true;
    }
    if (PyLong_Check(obj)) return convert_int(obj, out, f);
    if (PyList_Check(obj) || PyTuple_Check(obj)) return convert_indexed(obj, out, f);
    if (PyDict_Check(obj)) return convert_dict(obj, out, f);
    if (PyUnicode_Check(obj)) {
        std::string_view text;
        if (!str_view(obj, text)) return fail_python(f);
        out = JsonValue(std::string(text));
        return true;
    }
    if (PyBytes_Check(obj))
        return fail_kind(f, ConvertFailure::Kind::ByteArray, "invalid type: byte array, expected any valid JSON value");
    if (PyByteArray_Check(obj)) return fail_unexpected(f, obj, "bytes");
    if (PyFloat_Check(obj)) {
        const double d = PyFloat_AsDouble(obj);
        if (d == -1.0 && PyErr_Occurred()) return fail_python(f);
        out = std::isfinite(d) ? JsonValue(d) : JsonValue();
        return true;
    }
    if (PyFrozenSet_Check(obj) || PySet_Check(obj)) return convert_iterable(obj, out, f);
    // The module's value objects (Name, Asset, PublicKey, ...) go as their JSON form.
    if (const int r = value_object_to_json(obj, out); r != 0) return r > 0 || fail_python(f);
    const Abcs* a = abcs();
    if (a == nullptr) return fail_python(f);
    int is = PyObject_IsInstance(obj, a->sequence);
    if (is < 0) return fail_python(f);
    if (is) return convert_indexed(obj, out, f);
    is = PyObject_IsInstance(obj, a->mapping);
    if (is < 0) return fail_python(f);
    if (is) return convert_mapping(obj, out, f);
    int dc = convert_dataclass(obj, out, f);
    if (dc != 0) return dc > 0;
    return fail_unsupported(f, obj);
}

bool convert(PyObject* obj, JsonValue& out, ConvertFailure& f) {
    if (f.memo != nullptr)
        for (const auto& [known, json] : *f.memo)
            if (known == obj) {
                out = *json;
                return true;
            }
    if (Py_EnterRecursiveCall(" while converting a Python object to JSON")) return fail_python(f);
    bool ok = convert_inner(obj, out, f);
    Py_LeaveRecursiveCall();
    return ok;
}

// The member names met while one value is converted, as str objects: the objects of a
// decoded array share their keys, so each name is made (and hashed) once rather than
// once per object. Past `capacity` names, further ones are made afresh each time.
class KeyMemo {
public:
    KeyMemo() = default;
    KeyMemo(const KeyMemo&) = delete;
    KeyMemo& operator=(const KeyMemo&) = delete;
    ~KeyMemo() {
        for (std::size_t i = 0; i < size_; ++i) Py_DECREF(entries_[i].str);
    }

    // A new reference to a str holding `key`; null with an exception set on failure.
    PyObject* get(const std::string& key) {
        for (std::size_t i = 0; i < size_; ++i) {
            const Entry& e = entries_[i];
            if (e.key->size() == key.size() && std::memcmp(e.key->data(), key.data(), key.size()) == 0)
                return Py_NewRef(e.str);
        }
        PyObject* str = new_str(key);
        if (str == nullptr || size_ == capacity) return str;
        entries_[size_++] = Entry{&key, Py_NewRef(str)};
        return str;
    }

private:
    static constexpr std::size_t capacity = 32;
    struct Entry {
        const std::string* key;  // lives in the value being converted, which outlives the memo
        PyObject* str;
    };
    Entry entries_[capacity];
    std::size_t size_ = 0;
};

PyObject* build(const JsonValue& value, KeyMemo& keys);

// The int of decimal digits (no sign), built from 18-digit pieces joined by halves
// (the lower half a power-of-two number of pieces, so that the powers of ten are shared),
// so that no text conversion of Python's (and its limit on digits) is involved and long
// numbers take a few large multiplications. powers[k] is 10^(18 * 2^k).
PyObject* int_from_digits(std::string_view digits, std::vector<Ref>& powers) {
    constexpr std::size_t piece = 18;
    if (digits.size() <= piece) {
        unsigned long long v = 0;
        for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
        return PyLong_FromUnsignedLongLong(v);
    }
    std::size_t k = 0;
    while ((piece << (k + 1)) < digits.size()) ++k;
    const std::size_t low_size = piece << k;
    if (powers.empty()) {
        powers.emplace_back(PyLong_FromUnsignedLongLong(1'000'000'000'000'000'000ull));
        if (!powers.back()) return nullptr;
    }
    while (powers.size() <= k) {
        PyObject* last = powers.back().get();
        powers.emplace_back(PyNumber_Multiply(last, last));
        if (!powers.back()) return nullptr;
    }
    Ref high(int_from_digits(digits.substr(0, digits.size() - low_size), powers));
    if (!high) return nullptr;
    Ref low(int_from_digits(digits.substr(digits.size() - low_size), powers));
    if (!low) return nullptr;
    Ref shifted(PyNumber_Multiply(high.get(), powers[k].get()));
    return shifted ? PyNumber_Add(shifted.get(), low.get()) : nullptr;
}

// A number kept as written: an integer gives an int of any size, anything else the
// nearest float (infinity beyond the float range, as Python's own reading gives).
PyObject* build_big_number(const std::string& text) {
    if (text.find_first_of(".eE") != std::string::npos) {
        const double d = PyOS_string_to_double(text.c_str(), nullptr, nullptr);
        if (d == -1.0 && PyErr_Occurred()) return nullptr;
        return PyFloat_FromDouble(d);
    }
    const bool negative = text.front() == '-';
    std::vector<Ref> powers;
    Ref magnitude(int_from_digits(std::string_view(text).substr(negative ? 1 : 0), powers));
    if (!magnitude || !negative) return magnitude.release();
    return PyNumber_Negative(magnitude.get());
}

PyObject* build_checked(const JsonValue& value, KeyMemo& keys) {
    if (Py_EnterRecursiveCall(" while converting JSON to a Python object")) return nullptr;
    PyObject* result = build(value, keys);
    Py_LeaveRecursiveCall();
    return result;
}

PyObject* build(const JsonValue& value, KeyMemo& keys) {
    switch (value.type()) {
        case JsonValue::Type::Null: Py_RETURN_NONE;
        case JsonValue::Type::Bool: return PyBool_FromLong(value.as_bool());
        case JsonValue::Type::Uint: return PyLong_FromUnsignedLongLong(value.as_uint());
        case JsonValue::Type::Int: return PyLong_FromLongLong(value.as_int());
        case JsonValue::Type::Double: return PyFloat_FromDouble(value.as_double());
        case JsonValue::Type::BigNumber: return build_big_number(value.as_big_number());
        case JsonValue::Type::String: return new_str(value.as_string());
        case JsonValue::Type::Array: {
            const JsonArray& items = value.as_array();
            Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
            if (!list) return nullptr;
            for (std::size_t i = 0; i < items.size(); ++i) {
                PyObject* item = build_checked(items[i], keys);
                if (item == nullptr) return nullptr;
                PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
            }
            return list.release();
        }
        case JsonValue::Type::Object: {
            Ref dict(PyDict_New());
            if (!dict) return nullptr;
            for (const auto& [key, member] : value.as_object()) {
                Ref k(keys.get(key));
                if (!k) return nullptr;
                Ref v(build_checked(member, keys));
                if (!v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
            }
            return dict.release();
        }
    }
    Py_RETURN_NONE;
}

}  // namespace

std::string ConvertFailure::display() const {
    if (kind == Kind::ByteArray) return path.empty() ? text : path + ": " + text;
    if (kind != Kind::PythonException) return text;
    PyObject* exc = exception.get();
    if (exc == nullptr) return text;
    std::string out = type_name_of(exc, true);
    Ref s(PyObject_Str(exc));
    std::string_view text_view;
    if (s && str_view(s.get(), text_view)) {
        out += ": ";
        out += text_view;
    } else {
        PyErr_Clear();
        out += ": <exception str() failed>";
    }
    return out;
}

bool py_to_json(PyObject* obj, JsonValue& out, ConvertFailure& failure) { return convert(obj, out, failure); }

bool py_to_json_or_raise(PyObject* obj, JsonValue& out, const ConvertMemo* memo) {
    ConvertFailure failure;
    failure.memo = memo;
    if (py_to_json(obj, out, failure)) return true;
    raise_conversion(Op::Any, failure);
    return false;
}

PyObject* json_to_py(const JsonValue& value) {
    KeyMemo keys;
    return build_checked(value, keys);
}

PyObject* to_py(const JsonValue& value) { return json_to_py(value); }

PyObject* wrap_for_python(const Result<JsonValue, HttpError>& result) {
    if (result) return json_to_py(*result);
    return raise_error(Op::Any, result.error());
}

}  // namespace tovi::py
