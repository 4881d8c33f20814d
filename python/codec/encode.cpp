// The direct encoder: Python objects to the chain's binary form, walking the ABI types
// as the core's JSON encoder does (abi/serializer.cpp), step for step, so that what it
// accepts it writes byte for byte the same. It gives way (returns false) wherever the
// JSON path would fail or would read the input differently.
#include <atomic>
#include <cmath>
#include <cstring>

#include "codec/codec.hpp"
#include "codec/keys.hpp"
#include "codec/per_thread.hpp"
#include "convert.hpp"
#include "module.hpp"
#include "tovi/abi/resolved_type.hpp"
#include "tovi/abi/serializer.hpp"
#include "tovi/log.hpp"

namespace tovi::py::codec {
namespace {

std::atomic<bool> switched_on{true};

using abi::ResolvedType;
using Kind = abi::ResolvedType::Kind;

// What py_to_json turns into JSON null: None, and NaN or an infinity.
bool is_null(PyObject* v) {
    return v == Py_None || (PyFloat_CheckExact(v) && !std::isfinite(PyFloat_AS_DOUBLE(v)));
}

// Whether `v` is made only of exact dicts with str keys, lists, tuples, str, int, float,
// bool and None: reading it as JSON then runs no Python code (no __eq__, __len__,
// property or ABC check of another type), which could change the data being walked.
bool plain(PyObject* v, int depth = 0) {
    if (v == Py_None || v == Py_True || v == Py_False || PyLong_CheckExact(v) || PyFloat_CheckExact(v) ||
        PyUnicode_CheckExact(v))
        return true;
    if (depth > 8) return false;
    if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) {
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(v); ++i)
            if (!plain(PySequence_Fast_GET_ITEM(v, i), depth + 1)) return false;
        return true;
    }
    if (PyDict_CheckExact(v)) {
        Py_ssize_t pos = 0;
        PyObject *key = nullptr, *value = nullptr;
        while (PyDict_Next(v, &pos, &key, &value))
            if (!PyUnicode_CheckExact(key) || !plain(value, depth + 1)) return false;
        return true;
    }
    return false;
}

// Item `i` of a list or tuple as a strong reference, or null when the list has become
// shorter than `n` (which only code running meanwhile, in another thread, can do).
Ref item_at(PyObject* seq, Py_ssize_t i, Py_ssize_t n) {
    if (PyTuple_CheckExact(seq)) return Ref::borrow(PyTuple_GET_ITEM(seq, i));
    if (PyList_GET_SIZE(seq) != n) return Ref();
    return Ref(PyList_GetItemRef(seq, i));
}

// The UTF-8 text of an exact str; false (no exception set) for a str with a lone
// surrogate, which has no UTF-8 form.
[[gnu::always_inline]] inline bool utf8_of(PyObject* s, std::string_view& out) {
    if (str_view(s, out)) return true;
    PyErr_Clear();
    return false;
}

// What the fields of a struct take, worked out once per struct of an ABI (aliases
// followed, built-in types found) for the walks after it. Kept per thread, under the
// ABI's serial and the struct's address (a later ABI may reuse the address, never the
// serial while this ABI lives), for structs of up to max_planned_fields fields.
struct FieldStep {
    TypeName type;               // without "$"
    std::int16_t builtin = -1;   // the built-in type it resolves to, or -1
};
constexpr std::size_t max_planned_fields = 12;
struct StructPlan {
    std::uint64_t serial = 0;
    const abi::Struct* structure = nullptr;
    FieldStep steps[max_planned_fields];
    // Each field's name as the shared str (borrowed: those live as long as the process),
    // or null. Dict keys written as literals, and those of decoded dicts, are these very
    // objects, so a member is matched to its field without reading the key's text.
    PyObject* keys[max_planned_fields] = {};
};
constexpr std::size_t plan_slots = 32;

// The struct a type name given to encode() stands for, kept the same way: the action
// types that Action and ABI.encode pack, found without resolving the name each time.
struct NamedStruct {
    std::uint64_t serial = 0;
    const abi::Struct* structure = nullptr;
    std::uint8_t size = 0;
    char name[31] = {};
};
constexpr std::size_t named_slots = 16;

struct Plans {
    StructPlan structs[plan_slots];
    NamedStruct named[named_slots];
};

class Encoder {
public:
    Encoder(const ABI& abi, Bytes& out) : abi_(abi), out_(out), plans_(per_thread<Plans>()), names_read_(recent_names()) {}

    // A value whose type, resolved, is `s` (depth 1).
    bool top_structure(const abi::Struct& s, PyObject* v) { return structure(s, v, 1); }

    bool value(TypeName type, PyObject* v, std::size_t depth) {
        if (depth > max_nesting_depth) return false;
        return resolved(abi::resolve_type(abi_, type), v, depth);
    }

private:
    bool resolved(const ResolvedType& rt, PyObject* v, std::size_t depth);
    bool structure(const abi::Struct& s, PyObject* v, std::size_t depth);
    // The fields of `s` (its base's first) from the dict `d`; `found` counts the
    // members read.
    bool fields(const abi::Struct& s, PyObject* d, std::size_t depth, Py_ssize_t& found);
    // The same, taking the dict's members one after the other from `pos`, as long as
    // they come in field order (as dicts written for a struct, or decoded from one, do):
    // no key is hashed or looked up. OutOfOrder as soon as a member is not the next
    // field or a field that is missing could be present elsewhere.
    enum class Walk : std::uint8_t { Done, Failed, OutOfOrder };
    Walk in_order(const abi::Struct& s, PyObject* d, std::size_t depth, Py_ssize_t& pos, Py_ssize_t& found);
    // What a field of type `type` takes, worked out (plan() keeps these).
    FieldStep step_of(TypeName type) const;
    // The member `m` of a field that takes `step`.
    bool member(const FieldStep& step, PyObject* m, std::size_t depth);
    // The steps for the fields of `s`, or null when it has too many to keep.
    const StructPlan* plan(const abi::Struct& s);
    bool leaf(AntelopeType t, PyObject* v);
    // A leaf given as anything but a str, through its JSON form (out of line: the str
    // leaves, most of them, need none of its room).
    [[gnu::noinline]] bool leaf_value(AntelopeType t, PyObject* v);
    [[gnu::noinline]] static bool asset_text(std::string_view text, Bytes& out);
    [[gnu::noinline]] static bool other_text(AntelopeType t, std::string_view text, Bytes& out);

    const ABI& abi_;
    Bytes& out_;
    Plans& plans_;
    RecentNames& names_read_;
    SharedNames names_;
};

const StructPlan* Encoder::plan(const abi::Struct& s) {
    if (s.fields.size() > max_planned_fields) return nullptr;
    const auto a = reinterpret_cast<std::uintptr_t>(&s);
    StructPlan& p = plans_.structs[(a >> 4 ^ a >> 11) % plan_slots];
    if (p.structure == &s && p.serial == abi_.serial()) return &p;
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
        p.steps[i] = step_of(s.fields[i].type_);
        Ref hold;
        PyObject* key = names_.get(s.fields[i].name, hold);
        if (key == nullptr) PyErr_Clear();
        p.keys[i] = hold ? nullptr : key;  // one made past the table's bound lives only in `hold`
    }
    p.serial = abi_.serial();
    p.structure = &s;
    return &p;
}

bool Encoder::leaf(AntelopeType t, PyObject* v) {
    if (PyUnicode_CheckExact(v)) {
        std::string_view text;
        if (!utf8_of(v, text)) return false;
        // The most common leaves, as encode_leaf_text writes them.
        if (t == AntelopeType::Name) {
            Name name;
            if (!names_read_.get(text, name)) return false;
            out_.write_le(name.value());
            return true;
        }
        if (t == AntelopeType::String) {
            string_to_bin(text, out_);
            return true;
        }
        if (t == AntelopeType::Asset) return asset_text(text, out_);
        return other_text(t, text, out_);
    }
    return leaf_value(t, v);
}

// Out of line, so that their results (which can hold an error's texts) take no room in
// leaf()'s frame, which the names and strings go through.
bool Encoder::asset_text(std::string_view text, Bytes& out) {
    auto asset = Asset::from_string(text);
    if (!asset) return false;
    asset->to_bin(out);
    return true;
}

bool Encoder::other_text(AntelopeType t, std::string_view text, Bytes& out) {
    return encode_leaf_text(t, text, out).has_value();
}

bool Encoder::leaf_value(AntelopeType t, PyObject* v) {
    JsonValue json;
    if (PyLong_CheckExact(v)) {
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (overflow == 0) {
            json = JsonValue(static_cast<std::int64_t>(i));
        } else if (overflow > 0) {
            const unsigned long long u = PyLong_AsUnsignedLongLong(v);
            if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
                PyErr_Clear();
                return false;
            }
            json = JsonValue(static_cast<std::uint64_t>(u));
        } else {
            return false;
        }
    } else if (PyFloat_CheckExact(v)) {
        const double d = PyFloat_AS_DOUBLE(v);
        if (std::isfinite(d)) json = JsonValue(d);
    } else if (v == Py_True || v == Py_False) {
        json = JsonValue(v == Py_True);
    } else if (v == Py_None) {
        // null
    } else if (PyDict_CheckExact(v) || PyList_CheckExact(v) || PyTuple_CheckExact(v)) {
        // A leaf read from a structure (an extended asset's object): the structure as
        // JSON, exactly as the JSON path makes it.
        ConvertFailure failure;
        if (!plain(v) || !py_to_json(v, json, failure)) {
            PyErr_Clear();
            return false;
        }
    } else if (const int r = value_object_to_json(v, json); r <= 0) {
        // Not one of the module's value objects (Name, Asset, PublicKey, ...), which go
        // as their JSON form.
        if (r < 0) PyErr_Clear();
        return false;
    }
    return encode_leaf(t, json, out_).has_value();
}

bool Encoder::resolved(const ResolvedType& rt, PyObject* v, std::size_t depth) {
    switch (rt.kind) {
        case Kind::Builtin: return leaf(rt.builtin, v);
        case Kind::Array:
        case Kind::SizedArray: {
            const TypeName f = rt.element;
            if (rt.kind == Kind::Array && (f.is_binary_extension() || f.is_optional())) return false;
            if (!PyList_CheckExact(v) && !PyTuple_CheckExact(v)) return false;
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(v);
            if (rt.kind == Kind::Array) {
                out_.write_var_u32(static_cast<std::uint32_t>(n));
            } else if (rt.count > max_decoded_count || static_cast<std::uint64_t>(n) != rt.count) {
                return false;
            }
            // Elements of a built-in type are written straight away.
            const auto t = antelope_type_from_name(f);
            if (!t && depth + 1 > max_nesting_depth) return false;
            const ResolvedType element = t ? ResolvedType{} : abi::resolve_type(abi_, f);
            for (Py_ssize_t i = 0; i < n; ++i) {
                const Ref item = item_at(v, i, n);
                if (!item) return false;
                if (t ? !leaf(*t, item.get()) : !resolved(element, item.get(), depth + 1)) return false;
            }
            return true;
        }
        case Kind::Optional: {
            const TypeName f = rt.element;
            if (f.is_binary_extension() || f.is_optional()) return false;
            if (is_null(v)) {
                out_.push_back(0);
                return true;
            }
            out_.push_back(1);
            if (const auto t = antelope_type_from_name(f)) return leaf(*t, v);
            return value(f, v, depth + 1);
        }
        case Kind::Variant: {
            if (!(PyList_CheckExact(v) || PyTuple_CheckExact(v)) || PySequence_Fast_GET_SIZE(v) != 2) return false;
            const Ref given_ref = item_at(v, 0, 2), inner = item_at(v, 1, 2);
            if (!given_ref || !inner) return false;
            PyObject* given = given_ref.get();
            std::string_view name;
            if (!PyUnicode_CheckExact(given) || !utf8_of(given, name)) return false;
            const auto& types = rt.variant->types;
            for (std::size_t i = 0; i < types.size(); ++i)
                if (types[i] == name) {
                    out_.write_var_u32(static_cast<std::uint32_t>(i));
                    return value(types[i], inner.get(), depth + 1);
                }
            return false;
        }
        case Kind::Struct: return structure(*rt.structure, v, depth);
        case Kind::Extension:
        case Kind::Unknown: break;
    }
    return false;
}

bool Encoder::fields(const abi::Struct& s, PyObject* d, std::size_t depth, Py_ssize_t& found) {
    if (!s.base.empty()) {
        // The base takes its own fields from the same dict, one level down.
        if (depth + 1 > max_nesting_depth) return false;
        const ResolvedType base = abi::resolve_type(abi_, s.base);
        if (base.kind != Kind::Struct || !fields(*base.structure, d, depth + 1, found)) return false;
    }
    bool further_fields_allowed = true;
    for (const abi::Field& field : s.fields) {
        const TypeName type(field.type_);
        Ref hold;
        PyObject* key = names_.get(field.name, hold);
        if (key == nullptr) {
            PyErr_Clear();
            return false;
        }
        PyObject* member = nullptr;
        const int has = PyDict_GetItemRef(d, key, &member);
        if (has < 0) {
            PyErr_Clear();
            return false;
        }
        if (has > 0) {
            const Ref held(member);
            ++found;
            if (!further_fields_allowed || !this->member(step_of(type), member, depth)) return false;
        } else if (type.is_optional()) {
            if (!further_fields_allowed) return false;
            out_.push_back(0);
        } else if (type.is_binary_extension()) {
            further_fields_allowed = false;
        } else {
            return false;
        }
    }
    return true;
}

FieldStep Encoder::step_of(TypeName type) const {
    FieldStep step;
    step.type = type.remove_bin_extension();
    if (const auto t = antelope_type_from_name(abi::follow_aliases(abi_, step.type)))
        step.builtin = static_cast<std::int16_t>(*t);
    return step;
}

bool Encoder::member(const FieldStep& step, PyObject* m, std::size_t depth) {
    if (depth + 1 > max_nesting_depth) return false;
    if (step.builtin >= 0) return leaf(static_cast<AntelopeType>(step.builtin), m);
    return value(step.type, m, depth + 1);
}

Encoder::Walk Encoder::in_order(const abi::Struct& s, PyObject* d, std::size_t depth, Py_ssize_t& pos,
                                Py_ssize_t& found) {
    if (!s.base.empty()) {
        if (depth + 1 > max_nesting_depth) return Walk::Failed;
        const ResolvedType base = abi::resolve_type(abi_, s.base);
        if (base.kind != Kind::Struct) return Walk::Failed;
        if (const Walk w = in_order(*base.structure, d, depth + 1, pos, found); w != Walk::Done) return w;
    }
    const StructPlan* steps = plan(s);
    bool further_fields_allowed = true;
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
        const abi::Field& field = s.fields[i];
        const TypeName type(field.type_);
        Py_ssize_t next = pos;
        PyObject *key = nullptr, *m = nullptr;
        if (PyDict_Next(d, &next, &key, &m)) {
            // A struct walked inside an earlier member may have taken the same slot.
            if (steps != nullptr && steps->structure != &s) steps = plan(s);
            // Another key here may still name this field further on, or be the next
            // field with this one left out: the lookups sort that out.
            if (steps == nullptr || key != steps->keys[i]) {
                std::string_view key_text;
                if (!PyUnicode_CheckExact(key) || !utf8_of(key, key_text) || !same_text(key_text, field.name))
                    return Walk::OutOfOrder;
            }
            pos = next;
            ++found;
            const Ref held = Ref::borrow(m);
            if (!further_fields_allowed) return Walk::Failed;
            if (!member(steps != nullptr ? steps->steps[i] : step_of(type), m, depth)) return Walk::Failed;
            continue;
        }
        // Every member is taken; one of them may still have this field's name when the
        // struct names a field twice.
        Ref hold;
        PyObject* name = names_.get(field.name, hold);
        if (name == nullptr) {
            PyErr_Clear();
            return Walk::Failed;
        }
        if (PyDict_Contains(d, name) != 0) {
            PyErr_Clear();
            return Walk::OutOfOrder;
        }
        if (type.is_optional()) {
            if (!further_fields_allowed) return Walk::Failed;
            out_.push_back(0);
        } else if (type.is_binary_extension()) {
            further_fields_allowed = false;
        } else {
            return Walk::Failed;
        }
    }
    return Walk::Done;
}

bool Encoder::structure(const abi::Struct& s, PyObject* v, std::size_t depth) {
    if (PyDict_CheckExact(v)) {
        const std::size_t start = out_.size();
        Py_ssize_t pos = 0, found = 0;
        switch (in_order(s, v, depth, pos, found)) {
            // A member no field read gives way, as below.
            case Walk::Done: return found == PyDict_GET_SIZE(v);
            case Walk::Failed: return false;
            case Walk::OutOfOrder: out_.vec().resize(start); break;
        }
        // Keys other than exact str could run Python code when compared; the JSON path
        // refuses keys that are no str and every key must name a field here anyway.
        pos = 0;
        PyObject *key = nullptr, *member = nullptr;
        while (PyDict_Next(v, &pos, &key, &member))
            if (!PyUnicode_CheckExact(key)) return false;
        found = 0;
        if (!fields(s, v, depth, found)) return false;
        // A member that no field read is still converted by the JSON path, which may
        // refuse it (a key that is no str, a value of no JSON kind): give way.
        return found == PyDict_GET_SIZE(v);
    }
    if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) {
        if (!s.base.empty()) return false;
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(v);
        // Elements past the last field are ignored by the encoder but still converted.
        if (static_cast<std::size_t>(n) > s.fields.size()) return false;
        for (std::size_t i = 0; i < s.fields.size(); ++i) {
            const TypeName type(s.fields[i].type_);
            if (i < static_cast<std::size_t>(n)) {
                const Ref item = item_at(v, static_cast<Py_ssize_t>(i), n);
                if (!item || !value(type.remove_bin_extension(), item.get(), depth + 1)) return false;
            } else {
                return type.is_binary_extension();
            }
        }
        return true;
    }
    return false;
}

}  // namespace

bool active() noexcept { return switched_on.load(std::memory_order_relaxed) && !log::enabled(log::Level::Info); }

bool enabled() noexcept { return switched_on.load(std::memory_order_relaxed); }

void set_enabled(bool on) noexcept { switched_on.store(on, std::memory_order_relaxed); }

bool encode(const ABI& abi, std::string_view type, PyObject* value, Bytes& out) {
    out.vec().reserve(64);
    Encoder encoder(abi, out);
    if (type.size() > sizeof(NamedStruct::name)) return encoder.value(type, value, 1);
    // The length and the first and last bytes tell the few names an ABI packs apart.
    const std::size_t h = type.empty() ? 0
                                       : type.size() ^ static_cast<unsigned char>(type.front()) * 5u ^
                                             static_cast<unsigned char>(type.back()) * 3u;
    NamedStruct& slot = per_thread<Plans>().named[h % named_slots];
    if (slot.structure == nullptr || slot.serial != abi.serial() ||
        !same_text(std::string_view(slot.name, slot.size), type)) {
        const ResolvedType rt = abi::resolve_type(abi, type);
        if (rt.kind != Kind::Struct) return encoder.value(type, value, 1);
        slot.structure = rt.structure;
        slot.serial = abi.serial();
        slot.size = static_cast<std::uint8_t>(type.size());
        std::memcpy(slot.name, type.data(), type.size());
    }
    return encoder.top_structure(*slot.structure, value);
}

}  // namespace tovi::py::codec
