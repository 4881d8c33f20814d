// The direct decoder: the chain's binary form to Python objects, walking the ABI types
// as the core's JSON decoder does (abi/serializer.cpp), step for step, and making the
// objects json_to_py would make of its result. It gives way (returns null, no exception
// set) wherever the JSON path would fail, so that path reports the error.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "codec/codec.hpp"
#include "codec/keys.hpp"
#include "convert.hpp"
#include "tovi/abi/resolved_type.hpp"
#include "tovi/abi/serializer.hpp"

namespace tovi::py::codec {
namespace {

using abi::ResolvedType;
using Kind = abi::ResolvedType::Kind;

// Room made up front for a list, whatever count the input announces beyond what its
// bytes could hold (as the JSON decoder does).
constexpr std::size_t max_reserved_elements = 1024;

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

PyObject* give_way() {
    if (PyErr_Occurred()) PyErr_Clear();
    return nullptr;
}

class Decoder {
public:
    Decoder(const ABI& abi, ByteStream& in) : abi_(abi), in_(in), start_(in.position()) {}

    PyObject* value(TypeName type, std::size_t depth) { return resolved(abi::resolve_type(abi_, type), depth); }

private:
    PyObject* resolved(const ResolvedType& rt, std::size_t depth);
    PyObject* structure(const abi::Struct& s, std::size_t depth, PyObject* into);
    PyObject* elements(TypeName f, std::uint32_t count, std::size_t depth);
    PyObject* leaf(AntelopeType t);

    bool count_value() { return ++values_ <= max_decoded_count + (in_.position() - start_); }

    bool read_count(std::uint32_t& n) {
        auto r = in_.read_var_u32();
        if (!r || *r > max_decoded_count) return false;
        n = *r;
        return true;
    }

    const ABI& abi_;
    ByteStream& in_;
    const std::size_t start_;
    std::size_t values_ = 0;
    NameMemo name_texts_;
    SharedNames names_;
};

PyObject* Decoder::leaf(AntelopeType t) {
    using T = AntelopeType;
    switch (t) {
        case T::Bool: {
            auto b = in_.read_byte();
            if (!b || *b > 1) return nullptr;
            return Py_NewRef(*b ? Py_True : Py_False);
        }
#define TOVI_INT_LEAF(M, C, MAKE)        \
    case T::M: {                         \
        auto v = in_.read_le<C>();       \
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
            auto v = in_.read_var_u32();
            if (!v) return nullptr;
            return PyLong_FromUnsignedLong(*v);
        }
        case T::VarInt32: {
            auto v = in_.read_var_u32();
            if (!v) return nullptr;
            return PyLong_FromLong(static_cast<std::int32_t>((*v >> 1) ^ (0u - (*v & 1u))));
        }
        case T::Float32:
        case T::Float64: {
            double d;
            if (t == T::Float32) {
                auto v = in_.read_le<float>();
                if (!v) return nullptr;
                d = *v;
            } else {
                auto v = in_.read_le<double>();
                if (!v) return nullptr;
                d = *v;
            }
            if (!std::isfinite(d)) Py_RETURN_NONE;
            return PyFloat_FromDouble(d);
        }
        case T::String: {
            auto n = in_.read_var_u32();
            if (!n) return nullptr;
            auto bytes = in_.read_bytes(*n);
            if (!bytes) return nullptr;
            if (all_ascii(bytes->data(), bytes->size()))
                return ascii_str(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            if (!validate_utf8(*bytes)) return nullptr;
            return PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(bytes->data()),
                                        static_cast<Py_ssize_t>(bytes->size()), nullptr);
        }
        case T::Name: {
            auto n = Name::from_bin(in_);
            if (!n) return nullptr;
            return name_texts_.get(*n);
        }
        case T::Asset: {
            auto a = Asset::from_bin(in_);
            if (!a) return nullptr;
            const std::string text = a->to_string();
            if (all_ascii(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
                return ascii_str(text.data(), text.size());
            return new_str(text);
        }
        default: {
            auto v = decode_leaf(t, in_);
            if (!v) return nullptr;
            return json_to_py(*v);
        }
    }
}

PyObject* Decoder::elements(TypeName f, std::uint32_t n, std::size_t depth) {
    // A list of its full length when the input could hold it; otherwise it grows.
    const bool presized = n <= max_reserved_elements || n <= in_.remaining();
    Ref list(PyList_New(presized ? n : 0));
    if (!list) return give_way();
    const auto put = [&](std::uint32_t i, PyObject* item) {
        if (presized) {
            PyList_SET_ITEM(list.get(), i, item);
            return true;
        }
        const bool ok = PyList_Append(list.get(), item) == 0;
        Py_DECREF(item);
        return ok;
    };
    if (const auto t = antelope_type_from_name(f)) {
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!count_value()) return give_way();
            PyObject* item = leaf(*t);
            if (item == nullptr || !put(i, item)) return give_way();
        }
        return list.release();
    }
    if (depth + 1 > max_nesting_depth) return give_way();
    const ResolvedType element = abi::resolve_type(abi_, f);
    for (std::uint32_t i = 0; i < n; ++i) {
        PyObject* item = resolved(element, depth + 1);
        if (item == nullptr || !put(i, item)) return give_way();
    }
    return list.release();
}

PyObject* Decoder::resolved(const ResolvedType& rt, std::size_t depth) {
    if (depth > max_nesting_depth || !count_value()) return nullptr;
    switch (rt.kind) {
        case Kind::Builtin: return leaf(rt.builtin);
        case Kind::Array: {
            std::uint32_t n = 0;
            if (!read_count(n)) return nullptr;
            return elements(rt.element, n, depth);
        }
        case Kind::SizedArray:
            if (rt.count > max_decoded_count) return nullptr;
            return elements(rt.element, static_cast<std::uint32_t>(rt.count), depth);
        case Kind::Optional: {
            auto b = in_.read_byte();
            if (!b || *b > 1) return nullptr;
            if (*b == 0) Py_RETURN_NONE;
            if (const auto t = antelope_type_from_name(rt.element)) return leaf(*t);
            return value(rt.element, depth + 1);
        }
        case Kind::Variant: {
            std::uint32_t tag = 0;
            if (!read_count(tag) || tag >= rt.variant->types.size()) return nullptr;
            const std::string& chosen = rt.variant->types[tag];
            Ref pair(PyList_New(2));
            if (!pair) return give_way();
            Ref hold;
            PyObject* name = names_.get(chosen, hold);
            if (name == nullptr) return give_way();
            PyList_SET_ITEM(pair.get(), 0, Py_NewRef(name));
            PyObject* inner = value(chosen, depth + 1);
            if (inner == nullptr) return nullptr;
            PyList_SET_ITEM(pair.get(), 1, inner);
            return pair.release();
        }
        case Kind::Struct: return structure(*rt.structure, depth, nullptr);
        case Kind::Extension:
        case Kind::Unknown: break;
    }
    return nullptr;
}

// The struct's members into `into` (a new dict when null): the base's first.
PyObject* Decoder::structure(const abi::Struct& s, std::size_t depth, PyObject* into) {
    Ref dict;
    if (into == nullptr) {
        dict = Ref(PyDict_New());
        if (!dict) return give_way();
        into = dict.get();
    }
    if (!s.base.empty()) {
        const abi::Struct* base = abi_.find_struct(s.base);
        if (base == nullptr || depth + 1 > max_nesting_depth) return nullptr;
        if (structure(*base, depth + 1, into) == nullptr) return nullptr;
    }
    bool extension_seen = false;
    for (const abi::Field& field : s.fields) {
        const TypeName type(field.type_);
        extension_seen = extension_seen || type.is_binary_extension();
        if (in_.remaining() > 0) {
            Ref hold;
            PyObject* key = names_.get(field.name, hold);
            if (key == nullptr) return give_way();
            const TypeName ft = type.remove_bin_extension();
            PyObject* v = nullptr;
            // Most fields are of a built-in type: read as resolved() reads a Builtin,
            // without resolving the name in full.
            if (const auto t = antelope_type_from_name(abi::follow_aliases(abi_, ft)))
                v = depth + 1 > max_nesting_depth || !count_value() ? nullptr : leaf(*t);
            else
                v = resolved(abi::resolve_type(abi_, ft), depth + 1);
            if (v == nullptr) return give_way();
            const int failed = PyDict_SetItem(into, key, v);
            Py_DECREF(v);
            if (failed < 0) return give_way();
        } else if (!type.is_binary_extension()) {
            return nullptr;
        }
    }
    return dict ? dict.release() : into;
}

}  // namespace

PyObject* decode(const ABI& abi, std::string_view type, std::span<const std::uint8_t> data, bool whole) {
    ByteStream in(data);
    PyObject* result = Decoder(abi, in).value(type, 1);
    if (result == nullptr) return give_way();
    if (whole && in.remaining() > 0) {
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

}  // namespace tovi::py::codec
