#include "tovi/abi/serializer.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tovi/log.hpp"

namespace tovi {

namespace {

constexpr std::string_view log_target = "tovi::abi::serializer";

// Room reserved up front for a decoded array, whatever count the input announces: a
// hostile count cannot force a large allocation, longer arrays grow as they are read.
constexpr std::size_t max_reserved_elements = 1024;

std::string concat(std::initializer_list<std::string_view> parts) {
    std::size_t n = 0;
    for (std::string_view p : parts) n += p.size();
    std::string out;
    out.reserve(n);
    for (std::string_view p : parts) out += p;
    return out;
}

ABIError depth_error(std::string_view direction, std::string_view type) {
    const std::string limit = std::to_string(max_nesting_depth);
    std::string message = concat({"recursion depth limit (", limit, ") exceeded while ", direction, " type '", type, "'"});
    return direction == "encoding" ? ABIError::encode(std::move(message)) : ABIError::decode(std::move(message));
}

// Called only when debug events were enabled at the start of the call.
void debug_message(std::string message) {
    log::message(log::Level::Debug, log_target, [&] { return std::move(message); });
}

// ---- encoding -------------------------------------------------------------------------

class Encoder {
public:
    Encoder(const ABI& abi, Bytes& out)
        : abi_(abi), out_(out), debug_(log::enabled(log::Level::Debug)), info_(log::enabled(log::Level::Info)) {}

    // One value of the named type, `depth` levels deep (the outermost value is at 1).
    Result<void, ABIError> value(TypeName type, const JsonValue& v, std::size_t depth) {
        if (depth > max_nesting_depth) [[unlikely]]
            return std::unexpected(depth_error("encoding", type));
        if (info_) [[unlikely]] {
            const log::Span span(log::Level::Info, log_target, "encode_variant_", [&] {
                return std::vector<log::Field>{{"typename", std::string(type.str())}, {"object", to_json_string(v)}};
            });
            return resolved(type, v, depth);
        }
        return resolved(type, v, depth);
    }

    Result<void, ABIError> structure(const abi::Struct& s, const JsonValue& v, std::size_t depth);

private:
    Result<void, ABIError> resolved(TypeName type, const JsonValue& v, std::size_t depth);
    Result<void, ABIError> variant(TypeName r, const abi::Variant& var, const JsonValue& v, std::size_t depth);

    Result<void, ABIError> leaf(AntelopeType t, const JsonValue& v) {
        if (auto r = encode_leaf(t, v, out_); !r) [[unlikely]]
            return std::unexpected(ABIError::variant_conversion(v, std::move(r.error())));
        return {};
    }

    const ABI& abi_;
    Bytes& out_;
    const bool debug_;  // the levels are looked at once per call from outside
    const bool info_;
};

Result<void, ABIError> Encoder::resolved(TypeName type, const JsonValue& v, std::size_t depth) {
    const TypeName r = abi_.resolve_alias(type);
    const TypeName f = r.fundamental_type();
    if (debug_) [[unlikely]]
        log::emit(log::Level::Debug, log_target, [&] {
            return std::vector<log::Field>{{"rtype", std::string(r.str())}, {"ftype", std::string(f.str())}};
        });

    // Suffixes do not nest (apart from an array inside an optional), and "$" is only
    // meaningful on struct fields, which lose it before they get here.
    if (r.is_optional() && (f.is_binary_extension() || f.is_optional())) [[unlikely]]
        return std::unexpected(ABIError::integrity(concat({"invalid optional nesting for type ", r})));
    if (r.is_array() && (f.is_binary_extension() || f.is_optional())) [[unlikely]]
        return std::unexpected(ABIError::integrity(concat({"invalid array nesting for type ", r})));
    if (r.is_binary_extension() && f.is_binary_extension()) [[unlikely]]
        return std::unexpected(ABIError::integrity(concat({"invalid extension nesting for type ", r})));

    if (const auto t = antelope_type_from_name(f)) {
        if (r.is_array()) {
            const JsonArray* items = v.if_array();
            if (items == nullptr) return std::unexpected(ABIError::incompatible_variant_types(std::string(r.str()), v));
            out_.write_var_u32(static_cast<std::uint32_t>(items->size()));
            for (const JsonValue& item : *items)
                if (auto ok = leaf(*t, item); !ok) return ok;
            return {};
        }
        if (r.is_optional()) {
            if (v.is_null()) {
                out_.push_back(0);
                return {};
            }
            out_.push_back(1);
        }
        // A sized array of a built-in type lands here too: one value of the element type.
        return leaf(*t, v);
    }

    if (r.is_array()) {
        const JsonArray* items = v.if_array();
        if (items == nullptr) return std::unexpected(ABIError::incompatible_variant_types(std::string(r.str()), v));
        out_.write_var_u32(static_cast<std::uint32_t>(items->size()));
        for (const JsonValue& item : *items)
            if (auto ok = value(f, item, depth + 1); !ok) return ok;
        return {};
    }
    if (r.is_optional()) {
        if (v.is_null()) {
            out_.push_back(0);
            return {};
        }
        out_.push_back(1);
        return value(f, v, depth + 1);
    }
    if (const abi::Variant* var = abi_.find_variant(r)) return variant(r, *var, v, depth);
    if (const abi::Struct* s = abi_.find_struct(r)) return structure(*s, v, depth);
    return std::unexpected(ABIError::encode(concat({"unknown ABI type: `", r, "`"})));
}

Result<void, ABIError> Encoder::variant(TypeName r, const abi::Variant& var, const JsonValue& v, std::size_t depth) {
    if (debug_) [[unlikely]]
        debug_message(concat({"serializing type ", r.debug(), " with variant: ", to_diagnostic(v)}));
    const JsonArray* pair = v.if_array();
    if (pair == nullptr || pair->size() != 2)
        return std::unexpected(ABIError::encode(
            concat({"expected input to be an array of 2 elements while processing variant: ", to_json_string(v)})));
    const std::string* given = (*pair)[0].if_string();
    if (given == nullptr)
        return std::unexpected(
            ABIError::encode(concat({"expected variant typename to be a string: ", to_json_string((*pair)[0])})));
    const auto it = std::find(var.types.begin(), var.types.end(), *given);
    if (it == var.types.end())
        return std::unexpected(ABIError::encode(
            concat({"specified type `", *given, "` is not valid within the variant '", r, "'"})));
    out_.write_var_u32(static_cast<std::uint32_t>(it - var.types.begin()));
    return value(*given, (*pair)[1], depth + 1);
}

Result<void, ABIError> Encoder::structure(const abi::Struct& s, const JsonValue& v, std::size_t depth) {
    if (const JsonObject* object = v.if_object()) {
        // The base takes its own fields from the same object.
        if (!s.base.empty())
            if (auto ok = value(s.base, v, depth + 1); !ok) return ok;
        // Cleared by the first binary extension left out: every later field must be
        // left out too.
        bool further_fields_allowed = true;
        for (const abi::Field& field : s.fields) {
            const TypeName type(field.type_);
            if (const JsonValue* member = object->find(field.name)) {
                if (!further_fields_allowed)
                    return std::unexpected(ABIError::encode(concat({"Unexpected field '", field.name,
                                                                    "' found in input object while processing struct '",
                                                                    s.name, "'"})));
                if (auto ok = value(type.remove_bin_extension(), *member, depth + 1); !ok) return ok;
            } else if (type.is_optional()) {
                if (!further_fields_allowed)
                    return std::unexpected(ABIError::encode(concat({"Unexpected field '", field.name,
                                                                    "' found in input object while processing struct '",
                                                                    s.name, "'"})));
                out_.push_back(0);
            } else if (type.is_binary_extension()) {
                further_fields_allowed = false;
            } else if (further_fields_allowed) {
                return std::unexpected(ABIError::encode(
                    concat({"missing field '", field.name, "' in input object while processing struct '", s.name, "'"})));
            } else {
                return std::unexpected(ABIError::encode(concat({"Encountered field '", field.name,
                                                                "' without binary extension designation while "
                                                                "processing struct '",
                                                                s.name, "'"})));
            }
        }
        return {};
    }

    if (const JsonArray* items = v.if_array()) {
        if (!s.base.empty())
            return std::unexpected(ABIError::encode(
                concat({"using input array to specify the fields of the derived struct '", s.name,
                        "'; input arrays are currently only allowed for structs without a base"})));
        for (std::size_t i = 0; i < s.fields.size(); ++i) {
            const abi::Field& field = s.fields[i];
            const TypeName type(field.type_);
            if (i < items->size()) {
                if (auto ok = value(type.remove_bin_extension(), (*items)[i], depth + 1); !ok) return ok;
            } else if (type.is_binary_extension()) {
                return {};
            } else {
                return std::unexpected(ABIError::encode(concat({"early end to input array specifying the fields of struct '",
                                                                s.name, "'; require input for field '", field.name,
                                                                "'"})));
            }
        }
        return {};
    }

    return std::unexpected(
        ABIError::encode(concat({"unexpected input while encoding struct '", s.name, "': ", to_json_string(v)})));
}

// ---- decoding -------------------------------------------------------------------------

class Decoder {
public:
    Decoder(const ABI& abi, ByteStream& in) : abi_(abi), in_(in), debug_(log::enabled(log::Level::Debug)) {}

    // One value of the named type, `depth` levels deep (the outermost value is at 1).
    Result<JsonValue, ABIError> value(TypeName type, std::size_t depth) {
        return resolved(abi_.resolve_alias(type), depth);
    }

    Result<JsonValue, ABIError> structure(const abi::Struct& s, std::size_t depth);

private:
    // `r` is the type with its aliases followed.
    Result<JsonValue, ABIError> resolved(TypeName r, std::size_t depth);

    template <class ReadOne>
    Result<JsonValue, ABIError> array(TypeName f, ReadOne&& read_one);

    // The byte in front of an optional value: whether the value is there.
    Result<bool, ABIError> discriminant() {
        auto b = in_.read_byte();
        if (!b) [[unlikely]]
            return std::unexpected(ABIError::deserialize_error(
                "optional discriminant", SerializeError::wrap(SerializeError::Kind::StreamError, std::move(b.error()))));
        if (*b > 1) [[unlikely]]
            return std::unexpected(ABIError::deserialize_error("optional discriminant", SerializeError::invalid_bool()));
        return *b == 1;
    }

    const ABI& abi_;
    ByteStream& in_;
    const bool debug_;  // looked at once per call from outside
};

template <class ReadOne>
Result<JsonValue, ABIError> Decoder::array(TypeName f, ReadOne&& read_one) {
    auto n = decode_usize(in_, "item_count (as varuint32)");
    if (!n) [[unlikely]]
        return std::unexpected(std::move(n.error()));
    if (debug_) [[unlikely]]
        debug_message(concat({"reading array of ", std::to_string(*n), " elements of type \"", f, "\""}));
    JsonArray items;
    items.reserve(std::min<std::size_t>(*n, max_reserved_elements));
    for (std::uint32_t i = 0; i < *n; ++i) {
        auto item = read_one();
        if (!item) [[unlikely]]
            return std::unexpected(std::move(item.error()));
        items.push_back(std::move(*item));
    }
    return JsonValue(std::move(items));
}

Result<JsonValue, ABIError> Decoder::resolved(TypeName r, std::size_t depth) {
    if (depth > max_nesting_depth) [[unlikely]]
        return std::unexpected(depth_error("decoding", r));
    const TypeName f = r.fundamental_type();

    if (const auto t = antelope_type_from_name(f)) {
        if (r.is_array()) return array(f, [&] { return read_value(in_, *t, "array item"); });
        if (r.is_optional()) {
            auto present = discriminant();
            if (!present) [[unlikely]]
                return std::unexpected(std::move(present.error()));
            if (!*present) return JsonValue();
            return read_value(in_, *t, "optional value");
        }
        // A sized array of a built-in type lands here too: one value of the element type.
        return read_value(in_, *t, "single `AntelopeValue`");
    }

    if (r.is_array()) return array(f, [&] { return value(f, depth + 1); });
    if (r.is_optional()) {
        auto present = discriminant();
        if (!present) [[unlikely]]
            return std::unexpected(std::move(present.error()));
        if (!*present) return JsonValue();
        return value(f, depth + 1);
    }
    if (const abi::Variant* var = abi_.find_variant(r)) {
        auto tag = decode_usize(in_, "variant tag (as varuint32)");
        if (!tag) [[unlikely]]
            return std::unexpected(std::move(tag.error()));
        if (*tag >= var->types.size())
            return std::unexpected(
                ABIError::decode(concat({"deserialized invalid tag ", std::to_string(*tag), " for variant ", r})));
        const std::string& chosen = var->types[*tag];
        auto inner = value(chosen, depth + 1);
        if (!inner) [[unlikely]]
            return std::unexpected(std::move(inner.error()));
        JsonArray pair;
        pair.reserve(2);
        pair.emplace_back(chosen);
        pair.push_back(std::move(*inner));
        return JsonValue(std::move(pair));
    }
    if (const abi::Struct* s = abi_.find_struct(r)) return structure(*s, depth);
    return std::unexpected(ABIError::decode(concat({"do not know how to deserialize type: ", r})));
}

Result<JsonValue, ABIError> Decoder::structure(const abi::Struct& s, std::size_t depth) {
    if (debug_) [[unlikely]]
        debug_message(concat({"reading struct with name \"", s.name, "\" and base \"", s.base, "\""}));
    JsonObject object;
    if (!s.base.empty()) {
        const abi::Struct* base = abi_.find_struct(s.base);
        if (base == nullptr) [[unlikely]]  // validation rules this out for the ABI's own structs
            return std::unexpected(ABIError::decode(concat({"do not know how to deserialize type: ", s.base})));
        if (depth + 1 > max_nesting_depth) [[unlikely]]
            return std::unexpected(depth_error("decoding", s.base));
        auto decoded = structure(*base, depth + 1);
        if (!decoded) [[unlikely]]
            return decoded;
        if (debug_) [[unlikely]]
            debug_message("base " + to_diagnostic(*decoded));
        object = std::move(decoded->as_object());
    }
    if (debug_) [[unlikely]]
        debug_message(concat({"reading ", std::to_string(s.fields.size()), " fields"}));
    object.reserve(object.size() + s.fields.size());

    // Set from the first field marked as a binary extension on: a field after it that
    // is not marked cannot be missing either.
    bool extension_seen = false;
    for (const abi::Field& field : s.fields) {
        const TypeName type(field.type_);
        extension_seen = extension_seen || type.is_binary_extension();
        if (in_.remaining() > 0) {
            const TypeName r = abi_.resolve_alias(type.remove_bin_extension());
            auto decoded = resolved(r, depth + 1);
            if (!decoded) [[unlikely]]
                return decoded;
            if (debug_) [[unlikely]]
                debug_message(concat({"decoded field '", field.name, "' with type `", r, "`: ", to_json_string(*decoded)}));
            // A field named like one of the base's keeps the base's position.
            object.insert_or_assign(field.name, std::move(*decoded));
        } else if (type.is_binary_extension()) {
            continue;
        } else if (extension_seen) {
            return std::unexpected(ABIError::decode(concat({"encountered field '", field.name,
                                                            "' without binary extension designation while processing "
                                                            "struct '",
                                                            s.name, "'"})));
        } else {
            return std::unexpected(ABIError::decode(
                concat({"stream ended unexpectedly; unable to unpack field '", field.name, "' of struct '", s.name, "'"})));
        }
    }
    JsonValue result(std::move(object));
    if (debug_) [[unlikely]]
        debug_message(concat({"fully decoded `", s.name, "` struct: ", to_diagnostic(result)}));
    return result;
}

}  // namespace

Result<void, ABIError> encode_variant_(const ABI& abi, std::string_view type_name, const JsonValue& value,
                                       Bytes& out) {
    return Encoder(abi, out).value(type_name, value, 1);
}

Result<JsonValue, ABIError> decode_variant_(const ABI& abi, ByteStream& stream, std::string_view type_name) {
    return Decoder(abi, stream).value(type_name, 1);
}

Result<void, ABIError> encode_struct(const ABI& abi, const abi::Struct& s, const JsonValue& value, Bytes& out) {
    return Encoder(abi, out).structure(s, value, 1);
}

Result<JsonValue, ABIError> decode_struct(const ABI& abi, ByteStream& stream, const abi::Struct& s) {
    return Decoder(abi, stream).structure(s, 1);
}

Result<JsonValue, ABIError> read_value(ByteStream& stream, AntelopeType type, std::string_view what) {
    auto v = decode_leaf(type, stream);
    if (!v) [[unlikely]]
        return std::unexpected(ABIError::deserialize_error(std::string(what), std::move(v.error())));
    return std::move(*v);
}

Result<std::uint32_t, ABIError> decode_usize(ByteStream& stream, std::string_view what) {
    auto n = stream.read_var_u32();
    if (!n) [[unlikely]]
        return std::unexpected(ABIError::deserialize_error(
            std::string(what), SerializeError::wrap(SerializeError::Kind::StreamError, std::move(n.error()))));
    if (*n > max_decoded_count) [[unlikely]]
        return std::unexpected(ABIError::integrity(concat({"deserializing array with size over max allowed size: ",
                                                           std::to_string(*n), " > ",
                                                           std::to_string(max_decoded_count)})));
    return *n;
}

}  // namespace tovi
