// The submodule tovi.abi: ABI, a contract ABI loaded from JSON text or its binary form,
// validated, and able to pack and read any value of its types.
#include "codec/codec.hpp"
#include "convert.hpp"
#include "module.hpp"
#include "tovi/abi/serializer.hpp"

namespace tovi::py {
namespace {

PyObject* make_abi(std::string_view text) {
    auto abi = ABI::from_str(text);
    if (!abi) return raise_error(Op::Any, abi.error());
    return make<ABI>(std::move(*abi));
}

PyObject* abi_from_bytes(BytesLike data) {
    auto abi = ABI::from_bin(data.data);
    if (!abi) return raise_error(Op::Any, abi.error());
    return make<ABI>(std::move(*abi));  // moved in: an ABI is large to copy
}

Result<Bytes, ABIError> abi_bytes(const ABI& abi) {
    Bytes out;
    if (auto written = abi.to_bin(out); !written) return std::unexpected(std::move(written.error()));
    return out;
}

std::string abi_to_json(const ABI& abi) { return abi.to_json(); }

// Python data packed as the type, on the same path as an action's arguments.
PyObject* abi_encode(const ABI& abi, std::string_view type, PyObject* value, std::optional<bool> strict) {
    Bytes out;
    auto packed = codec::encode(abi, type, value, out, codec::strict_or_default(strict));
    if (packed) return to_py(out);
    if (packed.error().kind == ABIError::Kind::SourceError) return nullptr;
    raise_error(Op::Any, packed.error());
    add_path_note("value", packed.error().path);
    return nullptr;
}

// All of `data` read as the type; bytes left after the value are an error.
PyObject* abi_decode(const ABI& abi, std::string_view type, BytesLike data) {
    auto value = codec::decode(abi, type, data.data, true);
    if (value) return *value;
    if (value.error().kind == ABIError::Kind::SourceError) return nullptr;
    return raise_error(Op::Any, value.error());
}

// ---- introspection: the document's tables as Python data, in document order

std::string key_text(const Name& name) { return name.to_string(); }
std::string key_text(const std::string& name) { return name; }

template <class Map>
JsonValue name_map(const Map& map) {
    JsonObject out;
    out.reserve(map.size());
    for (const auto& entry : map) out.push_back_unchecked(key_text(entry.key), entry.value);
    return JsonValue(std::move(out));
}

JsonValue abi_actions(const ABI& abi) { return name_map(abi.actions()); }
// Tables named by chain names and by other texts (the state-history ABI's), in document order.
JsonValue abi_tables(const ABI& abi) {
    const auto& chain_named = abi.tables();
    const auto& text_named = abi.text_tables();
    JsonObject out;
    out.reserve(chain_named.size() + text_named.size());
    std::size_t c = 0, t = 0;
    for (const bool is_text : abi.table_is_text()) {
        if (is_text) {
            out.push_back_unchecked(text_named[t].key, text_named[t].value);
            ++t;
        } else {
            out.push_back_unchecked(key_text(chain_named[c].key), chain_named[c].value);
            ++c;
        }
    }
    return JsonValue(std::move(out));
}
JsonValue abi_action_results(const ABI& abi) { return name_map(abi.action_results()); }
JsonValue abi_types(const ABI& abi) { return name_map(abi.typedefs()); }

JsonValue abi_structs(const ABI& abi) {
    JsonObject out;
    for (const auto& entry : abi.structs()) {
        JsonArray fields;
        for (const abi::Field& field : entry.value.fields) {
            JsonObject f;
            f.push_back_unchecked("name", field.name);
            f.push_back_unchecked("type", field.type_);
            fields.emplace_back(std::move(f));
        }
        JsonObject s;
        s.push_back_unchecked("base", entry.value.base);
        s.push_back_unchecked("fields", std::move(fields));
        out.push_back_unchecked(entry.key, std::move(s));
    }
    return JsonValue(std::move(out));
}

JsonValue abi_variants(const ABI& abi) {
    JsonObject out;
    for (const auto& entry : abi.variants()) {
        JsonArray types;
        for (const std::string& type : entry.value.types) types.emplace_back(type);
        out.push_back_unchecked(entry.key, std::move(types));
    }
    return JsonValue(std::move(out));
}

// The type a name maps to in one of the tables, or None (also for a text that is no name).
PyObject* type_or_none(const std::string* type) {
    if (type == nullptr) Py_RETURN_NONE;
    return new_str(*type);
}

PyObject* abi_action_type(const ABI& abi, std::string_view action) {
    auto name = Name::make(action);
    return type_or_none(name ? abi.action_type(*name) : nullptr);
}
PyObject* abi_table_type(const ABI& abi, std::string_view table) {
    auto name = Name::make(table);
    return type_or_none(name ? abi.table_type(*name) : abi.text_table_type(table));
}
PyObject* abi_result_type(const ABI& abi, std::string_view action) {
    auto name = Name::make(action);
    return type_or_none(name ? abi.action_result_type(*name) : nullptr);
}

// The prefix names tovi.api although the class lives in tovi.abi: that is the text
// this class has always shown.
std::string abi_repr(const ABI& abi) { return "<tovi.api.ABI: " + abi.debug_string() + ">"; }

const ClassDef<ABI,
               constructor<"tovi.abi.ABI", &make_abi>,
               static_method<"tovi.abi.ABI.from_bytes", &abi_from_bytes>,
               method<"tovi.abi.ABI.encode", &abi_encode>,
               method<"tovi.abi.ABI.decode", &abi_decode>,
               method<"tovi.abi.ABI.decode_columns", &abi_decode_columns>,
               method<"tovi.abi.ABI.to_json", &abi_to_json>,
               method<"tovi.abi.ABI.__bytes__", &abi_bytes>,
               getter<"tovi.abi.ABI.actions", &abi_actions>,
               getter<"tovi.abi.ABI.tables", &abi_tables>,
               getter<"tovi.abi.ABI.structs", &abi_structs>,
               getter<"tovi.abi.ABI.types", &abi_types>,
               getter<"tovi.abi.ABI.variants", &abi_variants>,
               getter<"tovi.abi.ABI.action_results", &abi_action_results>,
               method<"tovi.abi.ABI.action_type", &abi_action_type>,
               method<"tovi.abi.ABI.table_type", &abi_table_type>,
               method<"tovi.abi.ABI.result_type", &abi_result_type>,
               pickling<&reduce_abi>,
               repr_slot<&abi_repr>>
    abi_class{"tovi.abi.ABI"};

}  // namespace

TypeSlot& Class<ABI>::slot() {
    static TypeSlot slot(abi_class.spec());
    return slot;
}

bool set_strict_default(bool strict) { return codec::set_strict_default(strict); }

using set_strict_default_function = function<"tovi.abi.set_strict_default", &set_strict_default>;

int exec_abi(PyObject* module) {
    if (add_class<ABI>(module) < 0 || add_class<ColumnsHandle>(module) < 0) return -1;
    return add_function(module, set_strict_default_function::def());
}

}  // namespace tovi::py
