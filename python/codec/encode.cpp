// Python objects as the source of the core's encoder walk (tovi/abi/walk.hpp).
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "codec/codec.hpp"
#include "codec/keys.hpp"
#include "convert.hpp"
#include "tovi/abi/serializer.hpp"
#include "tovi/log.hpp"

namespace tovi::py::codec {
namespace {

std::atomic<bool> switched_on{true};
std::atomic<bool> strict_by_default{false};

// Strong references to what the walk took from containers, released when it ends: code
// run by a conversion meanwhile cannot free them. A few dozen fit without allocating.
class HeldRefs {
public:
    HeldRefs() = default;
    HeldRefs(const HeldRefs&) = delete;
    HeldRefs& operator=(const HeldRefs&) = delete;
    ~HeldRefs() {
        for (std::size_t i = 0; i < n_; ++i) Py_DECREF(few_[i]);
        for (PyObject* o : more_) Py_DECREF(o);
    }
    void add(PyObject* owned) {
        if (n_ < std::size(few_)) [[likely]]
            few_[n_++] = owned;
        else
            more_.push_back(owned);
    }

private:
    PyObject* few_[32];
    std::size_t n_ = 0;
    std::vector<PyObject*> more_;
};

// A value as the walk sees it: a Python object read directly, or the JSON form of one
// that is read through py_to_json (a dict subclass, a mapping, the module's value
// objects, ...).
class Handle {
public:
    PyObject* obj() const noexcept { return bits_ & 1 ? nullptr : reinterpret_cast<PyObject*>(bits_); }
    const JsonValue* json() const noexcept {
        return bits_ & 1 ? reinterpret_cast<const JsonValue*>(bits_ & ~std::uintptr_t{1}) : nullptr;
    }
    void set_obj(PyObject* o) noexcept { bits_ = reinterpret_cast<std::uintptr_t>(o); }
    // Null leaves the handle holding no JSON value (json() is null).
    void set_json(const JsonValue* j) noexcept { bits_ = j ? reinterpret_cast<std::uintptr_t>(j) | 1 : 1; }

private:
    // One word, the low bit telling a JSON value (aligned, so the bit is free) from a
    // Python object: a handle passes through registers and memory as one word.
    std::uintptr_t bits_ = 0;
};

class PySource {
public:
    using Value = Handle;

    explicit PySource(const abi::TypeGraph& graph) : graph_(graph) {}

    struct Array {
        PyObject* seq = nullptr;
        const JsonArray* json = nullptr;
        std::size_t n = 0;
        PySource* source = nullptr;
        std::size_t size() const noexcept { return n; }
        bool at(std::size_t i, Value& v) {
            if (json != nullptr) {
                v.set_json(&(*json)[i]);
                return true;
            }
            if (PyTuple_CheckExact(seq)) return source->take(PyTuple_GET_ITEM(seq, static_cast<Py_ssize_t>(i)), v);
            // Only code run meanwhile, in another thread, can have made the list shorter.
            PyObject* item = PyList_GetItemRef(seq, static_cast<Py_ssize_t>(i));
            if (item == nullptr) {
                PyErr_Clear();
                return false;
            }
            return source->take_owned(item, v);
        }
    };

    struct Object {
        PyObject* dict = nullptr;
        const JsonObject* json = nullptr;
        Py_ssize_t pos = 0;        // members are taken in order while they come in field order
        std::size_t next = 0;      // the same for a JSON object
        Py_ssize_t found = 0;      // members read
        bool str_keys = false;     // every key seen to be an exact str (before a hashed lookup)
        PySource* source = nullptr;
        bool find(const abi::FieldNode& field, Value& v, bool& found_it) { return source->member(*this, field, v, found_it); }
    };

    static bool is_null(Value v) {
        if (v.json() != nullptr) return v.json()->is_null();
        // What py_to_json turns into JSON null: None, and NaN or an infinity.
        return v.obj() == Py_None || (PyFloat_CheckExact(v.obj()) && !std::isfinite(PyFloat_AS_DOUBLE(v.obj())));
    }

    bool array(Value v, Array& a) {
        a.source = this;
        if (v.json() != nullptr) {
            a.json = v.json()->if_array();
            if (a.json == nullptr) return false;
            a.n = a.json->size();
            return true;
        }
        if (!PyList_CheckExact(v.obj()) && !PyTuple_CheckExact(v.obj())) return false;
        a.seq = v.obj();
        a.n = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(v.obj()));
        return true;
    }

    bool object(Value v, Object& o) {
        o.source = this;
        if (v.json() != nullptr) return (o.json = v.json()->if_object()) != nullptr;
        if (!PyDict_CheckExact(v.obj())) return false;
        o.dict = v.obj();
        return true;
    }

    // Members no field read are still converted by py_to_json, which may refuse them.
    bool finish(Object& o) {
        if (o.dict == nullptr || o.found == PyDict_GET_SIZE(o.dict)) return true;
        return converts(o.dict);
    }
    // Strict walks: the members' names (keys that are no str, or do not read as UTF-8,
    // end the walk's source: such a dict goes through its JSON form, which refuses them).
    template <class F>
    static bool names(Object& o, F&& f) {
        if (o.json != nullptr) {
            for (const auto& member : *o.json)
                if (!f(std::string_view(member.first))) break;
            return true;
        }
        Py_ssize_t pos = 0;
        PyObject *key = nullptr, *value = nullptr;
        while (PyDict_Next(o.dict, &pos, &key, &value)) {
            std::string_view text;
            if (!PyUnicode_CheckExact(key) || !str_view(key, text)) {
                PyErr_Clear();
                return false;
            }
            if (!f(text)) break;
        }
        return true;
    }
    // The same for items past the last field of a struct given as a list.
    bool finish(Array& a, std::size_t used) {
        if (a.json != nullptr || used == a.n) return true;
        for (std::size_t i = used; i < a.n; ++i) {
            Value item;
            if (!a.at(i, item)) return false;
            if (item.obj() != nullptr && !converts(item.obj())) return false;
        }
        return true;
    }

    static bool text(Value v, std::string_view& out) {
        if (v.json() != nullptr) {
            const std::string* s = v.json()->if_string();
            if (s == nullptr) return false;
            out = *s;
            return true;
        }
        if (!PyUnicode_CheckExact(v.obj())) return false;
        if (str_view(v.obj(), out)) return true;
        PyErr_Clear();  // a lone surrogate: py_to_json refuses it too
        return false;
    }

    bool leaf(AntelopeType t, Value v, Bytes& out) {
        if (v.json() == nullptr && PyUnicode_CheckExact(v.obj())) [[likely]] {
            std::string_view text;
            if (!str_view(v.obj(), text)) {
                PyErr_Clear();  // a lone surrogate: py_to_json refuses it too
                return false;
            }
            return leaf_text(t, text, out);
        }
        if (v.json() != nullptr) return keep(encode_leaf(t, *v.json(), out));
        return leaf_value(t, v.obj(), out);
    }
    std::optional<InvalidValue> leaf_error() { return std::exchange(error_, std::nullopt); }

    JsonValue json(Value v) {
        if (v.json() != nullptr) return *v.json();
        JsonValue out;
        py_value(v.obj(), out);  // on failure the value is refused for that anyway
        return out;
    }

    // `obj` as a Value: read directly when it is plain Python data, through its JSON
    // form otherwise. False when it has none (the conversion's error is raised later).
    // Kept in line: the handle then stays in registers (written through memory as two
    // words and read back as one, it stalled the walk on every member).
    [[gnu::always_inline]] bool take(PyObject* obj, Value& v) {
        // A dict's keys are looked at only when a member is not where its field's order
        // puts it (see member): most dicts are written in that order.
        if (PyUnicode_CheckExact(obj) || PyLong_CheckExact(obj) || PyList_CheckExact(obj) || PyTuple_CheckExact(obj) ||
            PyFloat_CheckExact(obj) || PyBool_Check(obj) || obj == Py_None || PyDict_CheckExact(obj)) {
            v.set_obj(obj);
            return true;
        }
        return take_converted(obj, v);
    }

private:
    // `obj` through its JSON form.
    [[gnu::noinline]] bool take_converted(PyObject* obj, Value& v) {
        JsonValue& json = *converted_.emplace_back(std::make_unique<JsonValue>());
        if (!py_value(obj, json)) return false;
        held_.add(Py_NewRef(obj));  // its address stays its own while remembered
        memo_.emplace_back(obj, &json);
        v.set_json(&json);
        return true;
    }

    // A new reference taken as a Value; the source keeps it for the walk.
    [[gnu::always_inline]] bool take_owned(PyObject* obj, Value& v) {
        held_.add(obj);
        return take(obj, v);
    }

    // Keys other than exact str could run Python code when compared, and py_to_json
    // decides what becomes of them: such dicts go through it.
    static bool str_keys(PyObject* dict) {
        Py_ssize_t pos = 0;
        PyObject *key = nullptr, *value = nullptr;
        while (PyDict_Next(dict, &pos, &key, &value))
            if (!PyUnicode_CheckExact(key)) return false;
        return true;
    }

    bool converts(PyObject* obj) {
        JsonValue scratch;
        return py_value(obj, scratch);
    }

    bool member(Object& o, const abi::FieldNode& field, Value& v, bool& found) {
        if (o.json != nullptr) {
            const JsonValue* member = o.json->find_from(field.name, o.next);
            v.set_json(member);
            found = member != nullptr;
            return true;
        }
        if (keys_ == nullptr && (keys_ = field_keys(graph_)) == nullptr) return false;
        PyObject* key = (*keys_)[field.name_id];
        // Dicts written for a struct, or decoded from one, list their members in field
        // order, often with the very key objects of the graph: no hash or lookup then.
        Py_ssize_t next = o.pos;
        PyObject *k = nullptr, *m = nullptr;
        if (PyDict_Next(o.dict, &next, &k, &m)) {
            std::string_view k_text;
            if (k == key || (PyUnicode_CheckExact(k) && str_view(k, k_text) && same_text(k_text, field.name))) {
                o.pos = next;
                ++o.found;
                found = true;
                // A str or a number is read at once, and reading it runs no Python code
                // that could take it from the dict: it needs no reference of its own.
                if (PyUnicode_CheckExact(m) || PyLong_CheckExact(m)) {
                    v.set_obj(m);
                    return true;
                }
                return take_owned(Py_NewRef(m), v);
            }
            PyErr_Clear();
        }
        // A hashed lookup compares keys, which runs Python code for any key but an exact
        // str: a dict with other keys ends the walk's source (the value then goes through
        // its JSON form, which decides what becomes of them, as for every other value).
        if (!o.str_keys) {
            if (!str_keys(o.dict)) return false;
            o.str_keys = true;
        }
        const int has = PyDict_GetItemRef(o.dict, key, &m);
        if (has < 0) return false;
        found = has > 0;
        if (!found) return true;
        ++o.found;
        return take_owned(m, v);
    }

    bool keep(Result<void, InvalidValue> r) {
        if (r) [[likely]]
            return true;
        error_.emplace(std::move(r.error()));
        return false;
    }

    bool leaf_text(AntelopeType t, std::string_view text, Bytes& out) {
        if (encode_common_leaf_text(t, text, out)) [[likely]]
            return true;
        return keep(encode_leaf_text(t, text, out));
    }

    // A leaf given as anything but a str, through its JSON form.
    [[gnu::noinline]] bool leaf_value(AntelopeType t, PyObject* obj, Bytes& out) {
        JsonValue json;
        if (PyLong_CheckExact(obj)) {
            int overflow = 0;
            const long long i = PyLong_AsLongLongAndOverflow(obj, &overflow);
            if (overflow == 0) {
                json = JsonValue(static_cast<std::int64_t>(i));
            } else if (!py_value(obj, json)) {
                return false;
            }
        } else if (PyFloat_CheckExact(obj)) {
            if (const double d = PyFloat_AS_DOUBLE(obj); std::isfinite(d)) json = JsonValue(d);
        } else if (obj == Py_True || obj == Py_False) {
            json = JsonValue(obj == Py_True);
        } else if (obj != Py_None && !py_value(obj, json)) {
            // A leaf read from a structure (an extended asset's object): the structure
            // as JSON, exactly as the JSON route makes it.
            return false;
        }
        return keep(encode_leaf(t, json, out));
    }

    bool py_value(PyObject* obj, JsonValue& json) {
        ConvertFailure failure;
        failure.memo = &memo_;
        return py_to_json(obj, json, failure);
    }

public:
    // What was converted so far, for a conversion of the whole value after a failure.
    const ConvertMemo& memo() const noexcept { return memo_; }

private:
    const abi::TypeGraph& graph_;
    const std::vector<PyObject*>* keys_ = nullptr;
    std::optional<InvalidValue> error_;
    std::vector<std::unique_ptr<JsonValue>> converted_;  // empty unless a value goes through JSON
    ConvertMemo memo_;
    HeldRefs held_;
};

}  // namespace

bool active() noexcept { return switched_on.load(std::memory_order_relaxed) && !log::enabled(log::Level::Info); }

bool enabled() noexcept { return switched_on.load(std::memory_order_relaxed); }

void set_enabled(bool on) noexcept { switched_on.store(on, std::memory_order_relaxed); }

bool set_strict_default(bool strict) noexcept { return strict_by_default.exchange(strict, std::memory_order_relaxed); }

bool strict_or_default(std::optional<bool> strict) noexcept {
    return strict ? *strict : strict_by_default.load(std::memory_order_relaxed);
}

Result<void, ABIError> encode(const ABI& abi, std::string_view type, PyObject* value, Bytes& out, bool strict) {
    JsonValue json;
    if (!active()) {
        if (!py_to_json_or_raise(value, json)) return std::unexpected(ABIError::source_error());
        return encode_json(abi, type, json, out, strict);
    }
    out.vec().reserve(64);
    abi::TypeScratch scratch;
    const abi::TypeRef t{abi.graph().resolve(type, scratch), type};
    PySource source(abi.graph());
    Handle root;
    Result<void, ABIError> result = source.take(value, root) ? abi::encode_walk(t, source, root, out, strict)
                                                              : std::unexpected(ABIError::source_error());
    if (result) [[likely]]
        return result;
    // A value that does not convert is refused for that, wherever the walk stopped.
    if (PyErr_Occurred()) return std::unexpected(ABIError::source_error());
    if (!py_to_json_or_raise(value, json, &source.memo())) return std::unexpected(ABIError::source_error());
    if (result.error().kind != ABIError::Kind::SourceError) return result;
    // The source could not go on (a list changed meanwhile): the value as it is now.
    out.clear();
    return encode_json(abi, type, json, out, strict);
}

}  // namespace tovi::py::codec
