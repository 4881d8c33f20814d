// Python objects as the sink of the core's decoder walk (tovi/abi/walk.hpp): it makes
// the objects json_to_py would make of the JSON sink's result.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "codec/codec.hpp"
#include "codec/keys.hpp"
#include "convert.hpp"
#include "tovi/abi/serializer.hpp"

namespace tovi::py::codec {
namespace {

// A str of bytes known to be ASCII (name texts, asset texts with a plain code): made
// at its size and filled, without the UTF-8 decoder's scan.
PyObject* ascii_str(const char* p, std::size_t n) {
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
    if (s != nullptr && n > 0) std::memcpy(PyUnicode_DATA(s), p, n);
    return s;
}

bool all_ascii(const std::uint8_t* p, std::size_t n) {
    std::uint8_t any = 0;
    for (std::size_t i = 0; i < n; ++i) any |= p[i];
    return (any & 0x80) == 0;
}

// Name texts already made in this call: the accounts of a long list of transfers repeat.
// The first few are kept in a short list, the rest in a table set up only when a value
// has more names than that.
class NameMemo {
public:
    NameMemo() = default;
    NameMemo(const NameMemo&) = delete;
    NameMemo& operator=(const NameMemo&) = delete;
    ~NameMemo() {
        for (int i = 0; i < few_count_; ++i) Py_DECREF(few_[i].str);
        if (table_used_)
            for (const Entry& e : table_) Py_XDECREF(e.str);
    }

    PyObject* get(Name name) {
        const std::uint64_t v = name.value();
        for (int i = 0; i < few_count_; ++i)
            if (few_[i].value == v) {
                ++hits_;
                return Py_NewRef(few_[i].str);
            }
        // Names that do not repeat (a list of producers) are not worth remembering.
        if (++lookups_ > 24 && hits_ == 0) return make(name);
        Entry* slot = nullptr;
        const bool in_few = few_count_ < few;
        if (in_few) {
            slot = &few_[few_count_];
        } else {
            if (!table_used_) {
                table_.fill(Entry{});
                table_used_ = true;
            }
            slot = &table_[static_cast<std::size_t>((v * 0x9E3779B97F4A7C15ull) >> 59)];
            if (slot->str != nullptr && slot->value == v) {
                ++hits_;
                return Py_NewRef(slot->str);
            }
        }
        PyObject* s = make(name);
        if (s == nullptr) return nullptr;
        if (in_few) {
            ++few_count_;
        } else {
            Py_XDECREF(slot->str);
        }
        *slot = Entry{v, Py_NewRef(s)};
        return s;
    }

private:
    static PyObject* make(Name name) {
        char buf[16];
        return ascii_str(buf, name.write_text(buf));
    }

    struct Entry {
        std::uint64_t value = 0;
        PyObject* str = nullptr;
    };
    static constexpr int few = 4;
    Entry few_[few];
    int few_count_ = 0;
    int lookups_ = 0;
    int hits_ = 0;
    std::array<Entry, 32> table_;
    bool table_used_ = false;
};

// Each slot receives a new reference; a container is put in its slot as soon as it is
// made, so that whatever the walk built is freed with the outermost value when it stops.
class PySink {
public:
    using Slot = PyObject**;

    PySink(const abi::TypeGraph& graph, ByteStream& in) : graph_(graph), in_(in) {}

    struct List {
        PyObject* list = nullptr;
        Py_ssize_t i = 0;
        bool presized = false;
        PyObject* item = nullptr;
        ~List() { Py_XDECREF(item); }
    };
    struct Object {
        PyObject* dict = nullptr;
        PyObject* key = nullptr;  // of the field being read
        PyObject* value = nullptr;
        ~Object() { Py_XDECREF(value); }
    };
    struct Variant {
        PyObject* pair = nullptr;
    };

    bool leaf(AntelopeType t, ByteStream& in, Slot out) {
        const ByteStream before = in;
        if ((*out = read_leaf(t, in)) != nullptr) [[likely]]
            return true;
        if (PyErr_Occurred()) return false;
        // Read again from where it started for the exact error.
        in = before;
        auto v = decode_leaf(t, in);
        if (v) {
            *out = json_to_py(*v);
            return *out != nullptr;
        }
        error_.emplace(std::move(v.error()));
        return false;
    }
    std::optional<SerializeError> leaf_error() { return std::exchange(error_, std::nullopt); }
    static bool null(Slot out) {
        *out = Py_NewRef(Py_None);
        return true;
    }

    bool begin_list(Slot out, std::uint32_t n, List& list) {
        // A list of its full length when the input could hold it; otherwise it grows.
        list.presized = n <= max_reserved_elements || n <= in_.remaining();
        return (*out = list.list = PyList_New(list.presized ? n : 0)) != nullptr;
    }
    static Slot item(List& list) { return &list.item; }
    static bool put(List& list) {
        PyObject* item = list.item;
        list.item = nullptr;
        if (list.presized) {
            PyList_SET_ITEM(list.list, list.i++, item);
            return true;
        }
        const bool ok = PyList_Append(list.list, item) == 0;
        Py_DECREF(item);
        return ok;
    }
    static bool end(List&) noexcept { return true; }

    bool begin_object(Slot out, Object& object) {
        if (keys_ == nullptr && (keys_ = field_keys(graph_)) == nullptr) return false;
        return (*out = object.dict = PyDict_New()) != nullptr;
    }
    Slot field(Object& object, const abi::FieldNode& field) {
        object.key = (*keys_)[field.name_id];
        return &object.value;
    }
    // A field named like an earlier one (the base's, say) keeps the earlier position
    // and takes the new value: as a dict does.
    static bool put(Object& object) {
        const bool ok = PyDict_SetItem(object.dict, object.key, object.value) == 0;
        Py_CLEAR(object.value);
        return ok;
    }
    static bool end(Object&) noexcept { return true; }

    static bool begin_variant(Slot out, const abi::TypeRef& chosen, Variant& variant) {
        if ((*out = variant.pair = PyList_New(2)) == nullptr) return false;
        PyObject* name = new_str(chosen.written);
        if (name == nullptr) return false;
        PyList_SET_ITEM(variant.pair, 0, name);
        return true;
    }
    static Slot inner(Variant& variant) { return &reinterpret_cast<PyListObject*>(variant.pair)->ob_item[1]; }
    static bool end(Variant&) noexcept { return true; }

    // Log events are wanted only on the JSON route.
    static JsonValue json(const Object&) { return {}; }
    static JsonValue json(Slot) { return {}; }

private:
    // One built-in value, or null: with an exception set when Python failed, without
    // one when the bytes do not read (leaf() then finds the exact error).
    PyObject* read_leaf(AntelopeType t, ByteStream& in);

    const abi::TypeGraph& graph_;
    ByteStream& in_;
    const std::vector<PyObject*>* keys_ = nullptr;
    std::optional<SerializeError> error_;
    NameMemo name_texts_;
};

PyObject* PySink::read_leaf(AntelopeType t, ByteStream& in) {
    using T = AntelopeType;
    switch (t) {
        case T::Bool: {
            auto b = in.read_byte();
            if (!b || *b > 1) return nullptr;
            return Py_NewRef(*b ? Py_True : Py_False);
        }
#define TOVI_INT_LEAF(M, C, MAKE)        \
    case T::M: {                         \
        auto v = in.read_le<C>();       \
        if (!v) return nullptr;          \
        return MAKE(*v);                 \
    }
            TOVI_INT_LEAF(Int8, std::int8_t, PyLong_FromLong)
            TOVI_INT_LEAF(Int16, std::int16_t, PyLong_FromLong)
            TOVI_INT_LEAF(Int32, std::int32_t, PyLong_FromLong)
            TOVI_INT_LEAF(Int64, std::int64_t, PyLong_FromLongLong)
            TOVI_INT_LEAF(Uint8, std::uint8_t, PyLong_FromUnsignedLong)
            TOVI_INT_LEAF(Uint16, std::uint16_t, PyLong_FromUnsignedLong)
            TOVI_INT_LEAF(Uint32, std::uint32_t, PyLong_FromUnsignedLong)
            TOVI_INT_LEAF(Uint64, std::uint64_t, PyLong_FromUnsignedLongLong)
#undef TOVI_INT_LEAF
        case T::VarUint32: {
            auto v = in.read_var_u32();
            if (!v) return nullptr;
            return PyLong_FromUnsignedLong(*v);
        }
        case T::VarInt32: {
            auto v = in.read_var_u32();
            if (!v) return nullptr;
            return PyLong_FromLong(static_cast<std::int32_t>((*v >> 1) ^ (0u - (*v & 1u))));
        }
        case T::Float32:
        case T::Float64: {
            double d;
            if (t == T::Float32) {
                auto v = in.read_le<float>();
                if (!v) return nullptr;
                d = *v;
            } else {
                auto v = in.read_le<double>();
                if (!v) return nullptr;
                d = *v;
            }
            if (!std::isfinite(d)) Py_RETURN_NONE;
            return PyFloat_FromDouble(d);
        }
        case T::String: {
            auto n = in.read_var_u32();
            if (!n) return nullptr;
            auto bytes = in.read_bytes(*n);
            if (!bytes) return nullptr;
            if (all_ascii(bytes->data(), bytes->size()))
                return ascii_str(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            if (!validate_utf8(*bytes)) return nullptr;
            return PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(bytes->data()),
                                        static_cast<Py_ssize_t>(bytes->size()), nullptr);
        }
        case T::Name: {
            auto n = Name::from_bin(in);
            if (!n) return nullptr;
            return name_texts_.get(*n);
        }
        case T::Asset: {
            auto a = Asset::from_bin(in);
            if (!a) return nullptr;
            const std::string text = a->to_string();
            if (all_ascii(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
                return ascii_str(text.data(), text.size());
            return new_str(text);
        }
        default: {
            auto v = decode_leaf(t, in);
            if (!v) return nullptr;
            return json_to_py(*v);
        }
    }
}

}  // namespace

Result<PyObject*, ABIError> decode(const ABI& abi, std::string_view type, std::span<const std::uint8_t> data, bool whole) {
    if (!active()) {
        ByteStream in(data);
        auto json = whole ? decode_whole(abi, type, data) : decode_json(abi, in, type);
        if (!json) return std::unexpected(std::move(json.error()));
        PyObject* out = json_to_py(*json);
        if (out == nullptr) return std::unexpected(ABIError::source_error());
        return out;
    }
    ByteStream in(data);
    abi::TypeScratch scratch;
    PySink sink(abi.graph(), in);
    PyObject* out = nullptr;
    auto ok = abi::decode_walk(*abi.graph().resolve(type, scratch), in, sink, &out);
    Ref result(out);
    if (!ok) return std::unexpected(std::move(ok.error()));
    if (whole && in.remaining() > 0) return std::unexpected(leftover_error(in.remaining(), type));
    return result.release();
}

}  // namespace tovi::py::codec
