#include "tovi/abi/serializer.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovi/abi/resolved_type.hpp"
#include "tovi/crypto.hpp"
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

// Inputs (type, struct and field names, JSON values) as error messages show them: long
// ones cut (see quote_input).
std::string in_quotes(std::string_view text) { return quote_input(text, "'", "'"); }
std::string in_backticks(std::string_view text) { return quote_input(text, "`", "`"); }
std::string unquoted(std::string_view text) { return quote_input(text, "", ""); }

ABIError depth_error(std::string_view direction, std::string_view type) {
    const std::string limit = std::to_string(max_nesting_depth);
    std::string message = concat({"recursion depth limit (", limit, ") exceeded while ", direction, " type ", in_quotes(type)});
    return direction == "encoding" ? ABIError::encode(std::move(message)) : ABIError::decode(std::move(message));
}

// Called only when debug events were enabled at the start of the call.
void debug_message(std::string message) {
    log::message(log::Level::Debug, log_target, [&] { return std::move(message); });
}

using abi::follow_aliases;
using abi::ResolvedType;
using Kind = abi::ResolvedType::Kind;

// The JSON text that diagnostics show of a value of the alias-free type `r`: of a
// private key's text, no more than its "PVT_K1_" prefix.
std::string shown_value(TypeName r, const JsonValue& v) {
    if (const std::string* text = v.if_string(); text && antelope_type_from_name(r) == AntelopeType::PrivateKey)
        return to_json_string(JsonValue(shown_private_key_text(*text)));
    return shown_json(v);
}

// The struct that a type name stands for when it is nothing but a struct (aliases
// followed), or null. Arrays of structs look their element up once with this, not per
// element.
const abi::Struct* plain_struct(const ABI& abi, TypeName name) noexcept {
    const ResolvedType r = abi::resolve_type(abi, name);
    return r.kind == Kind::Struct ? r.structure : nullptr;
}

// The count of a sized array type, or IntegrityError when it is over the bound that
// decoded counts have too.
Result<std::uint32_t, ABIError> sized_count(const ResolvedType& r) {
    if (r.count > max_decoded_count) [[unlikely]] {
        const std::string_view s = r.name.str();
        const std::string_view digits = s.substr(r.element.size() + 1, s.size() - r.element.size() - 2);
        return std::unexpected(ABIError::integrity(concat({"sized array type ", unquoted(s), " over max allowed size: ", unquoted(digits),
                                                           " > ", std::to_string(max_decoded_count)})));
    }
    return static_cast<std::uint32_t>(r.count);
}

// ---- encoding -------------------------------------------------------------------------

// The member named `key`, or null. Objects usually list their members in field order,
// so the member after the last one found is tried first; the keys of an object are
// distinct, so that guess finds the same member as a search from the start.
const JsonValue* find_member(const JsonObject& object, std::string_view key, std::size_t& next) noexcept {
    const auto& members = object.members();
    if (next < members.size() && members[next].first == key) return &members[next++].second;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].first == key) {
            next = i + 1;
            return &members[i].second;
        }
    return nullptr;
}

class Encoder {
public:
    Encoder(const ABI& abi, Bytes& out)
        : abi_(abi),
          out_(out),
          debug_(log::enabled(log::Level::Debug, log_target)),
          info_(log::enabled(log::Level::Info, log_target)) {}

    // One value of the named type, `depth` levels deep (the outermost value is at 1).
    Result<void, ABIError> value(TypeName type, const JsonValue& v, std::size_t depth) {
        if (depth > max_nesting_depth) [[unlikely]]
            return std::unexpected(depth_error("encoding", type));
        if (info_) [[unlikely]] {
            const log::Span span(log::Level::Info, log_target, "encode_variant_", [&] {
                return std::vector<log::Field>{{"typename", std::string(type.str())},
                                               {"object", shown_value(follow_aliases(abi_, type), v)}};
            });
            return resolved(type, v, depth);
        }
        return resolved(type, v, depth);
    }

    Result<void, ABIError> structure(const abi::Struct& s, const JsonValue& v, std::size_t depth);

private:
    // value() for a struct field. A field of a plain built-in type is written straight
    // away when no diagnostics are wanted, which is what nearly every field is.
    Result<void, ABIError> field_value(TypeName type, const JsonValue& v, std::size_t depth) {
        if (!info_ && !debug_ && depth <= max_nesting_depth) [[likely]]
            if (const auto t = antelope_type_from_name(follow_aliases(abi_, type))) return leaf(*t, v);
        return value(type, v, depth);
    }

    Result<void, ABIError> resolved(TypeName type, const JsonValue& v, std::size_t depth);
    // The elements of an array or sized array, each as the element type `f`.
    Result<void, ABIError> elements(TypeName f, const JsonArray& items, std::size_t depth);
    Result<void, ABIError> variant(TypeName r, const abi::Variant& var, const JsonValue& v, std::size_t depth);

    Result<void, ABIError> leaf(AntelopeType t, const JsonValue& v) {
        if (auto r = encode_leaf(t, v, out_); !r) [[unlikely]] {
            // The message shows the value: of a private key text, no more than its prefix.
            const std::string* text = t == AntelopeType::PrivateKey ? v.if_string() : nullptr;
            return std::unexpected(
                ABIError::variant_conversion(text ? JsonValue(shown_private_key_text(*text)) : v, std::move(r.error())));
        }
        return {};
    }

    const ABI& abi_;
    Bytes& out_;
    const bool debug_;  // the levels are looked at once per call from outside
    const bool info_;
};

Result<void, ABIError> Encoder::resolved(TypeName type, const JsonValue& v, std::size_t depth) {
    const ResolvedType rt = abi::resolve_type(abi_, type);
    const TypeName r = rt.name;
    // Most values are leaves named by a plain built-in name, which has no suffix to take
    // apart: its fundamental type is itself and none of the nesting rules apply.
    if (rt.kind == Kind::Builtin) [[likely]] {
        if (debug_) [[unlikely]]
            log::emit(log::Level::Debug, log_target, [&] {
                return std::vector<log::Field>{{"rtype", std::string(r.str())}, {"ftype", std::string(r.str())}};
            });
        return leaf(rt.builtin, v);
    }
    const bool layered = rt.kind == Kind::Array || rt.kind == Kind::SizedArray || rt.kind == Kind::Optional;
    const TypeName f = layered ? rt.element : r;
    if (debug_) [[unlikely]]
        log::emit(log::Level::Debug, log_target, [&] {
            return std::vector<log::Field>{{"rtype", std::string(r.str())}, {"ftype", std::string(f.str())}};
        });

    switch (rt.kind) {
        case Kind::Array:
        case Kind::SizedArray: {
            // Arrays hold no optionals and no extensions; sized arrays hold anything.
            if (rt.kind == Kind::Array && (f.is_binary_extension() || f.is_optional())) [[unlikely]]
                return std::unexpected(ABIError::integrity(concat({"invalid array nesting for type ", unquoted(r)})));
            const JsonArray* items = v.if_array();
            if (items == nullptr) return std::unexpected(ABIError::incompatible_variant_types(std::string(r.str()), v));
            if (rt.kind == Kind::Array) {
                out_.write_var_u32(static_cast<std::uint32_t>(items->size()));
            } else {
                auto n = sized_count(rt);
                if (!n) return std::unexpected(std::move(n.error()));
                if (items->size() != *n)
                    return std::unexpected(ABIError::encode(concat({"sized array type ", unquoted(r), " takes exactly ",
                                                                    std::to_string(*n), " elements, got ",
                                                                    std::to_string(items->size())})));
            }
            return elements(f, *items, depth);
        }
        case Kind::Optional:
            // Optionals do not nest (an array or sized array inside one is fine).
            if (f.is_binary_extension() || f.is_optional()) [[unlikely]]
                return std::unexpected(ABIError::integrity(concat({"invalid optional nesting for type ", unquoted(r)})));
            if (v.is_null()) {
                out_.push_back(0);
                return {};
            }
            out_.push_back(1);
            if (const auto t = antelope_type_from_name(f)) return leaf(*t, v);
            return value(f, v, depth + 1);
        case Kind::Extension:
            // "$" is only meaningful on struct fields, which lose it before they get here.
            return std::unexpected(ABIError::integrity(concat({"invalid extension nesting for type ", unquoted(r)})));
        case Kind::Variant: return variant(r, *rt.variant, v, depth);
        case Kind::Struct: return structure(*rt.structure, v, depth);
        case Kind::Builtin:
        case Kind::Unknown: break;
    }
    return std::unexpected(ABIError::encode(concat({"unknown ABI type: ", in_backticks(r)})));
}

Result<void, ABIError> Encoder::elements(TypeName f, const JsonArray& items, std::size_t depth) {
    // Elements of a built-in type are written straight away, without a span each.
    if (const auto t = antelope_type_from_name(f)) {
        for (const JsonValue& item : items)
            if (auto ok = leaf(*t, item); !ok) return ok;
        return {};
    }
    // Without diagnostics, an array of structs goes straight to each element's struct.
    if (!info_ && !debug_ && depth < max_nesting_depth)
        if (const abi::Struct* s = plain_struct(abi_, f)) {
            for (const JsonValue& item : items)
                if (auto ok = structure(*s, item, depth + 1); !ok) return ok;
            return {};
        }
    for (const JsonValue& item : items)
        if (auto ok = value(f, item, depth + 1); !ok) return ok;
    return {};
}

Result<void, ABIError> Encoder::variant(TypeName r, const abi::Variant& var, const JsonValue& v, std::size_t depth) {
    if (debug_) [[unlikely]]
        debug_message(concat({"serializing type ", r.debug(), " with variant: ", shown_diagnostic(v)}));
    const JsonArray* pair = v.if_array();
    if (pair == nullptr || pair->size() != 2)
        return std::unexpected(ABIError::encode(
            concat({"expected input to be an array of 2 elements while processing variant: ",
                    unquoted(shown_json(v))})));
    const std::string* given = (*pair)[0].if_string();
    if (given == nullptr)
        return std::unexpected(
            ABIError::encode(concat({"expected variant typename to be a string: ", unquoted(shown_json((*pair)[0]))})));
    const auto it = std::find(var.types.begin(), var.types.end(), *given);
    if (it == var.types.end())
        return std::unexpected(ABIError::encode(
            concat({"specified type ", in_backticks(*given), " is not valid within the variant ", in_quotes(r)})));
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
        std::size_t next_member = 0;
        for (const abi::Field& field : s.fields) {
            const TypeName type(field.type_);
            if (const JsonValue* member = find_member(*object, field.name, next_member)) {
                if (!further_fields_allowed)
                    return std::unexpected(ABIError::encode(concat({"Unexpected field ", in_quotes(field.name),
                                                                    " found in input object while processing struct ",
                                                                    in_quotes(s.name)})));
                if (auto ok = field_value(type.remove_bin_extension(), *member, depth + 1); !ok) return ok;
            } else if (type.is_optional()) {
                if (!further_fields_allowed)
                    return std::unexpected(ABIError::encode(concat({"Unexpected field ", in_quotes(field.name),
                                                                    " found in input object while processing struct ",
                                                                    in_quotes(s.name)})));
                out_.push_back(0);
            } else if (type.is_binary_extension()) {
                further_fields_allowed = false;
            } else if (further_fields_allowed) {
                return std::unexpected(ABIError::encode(
                    concat({"missing field ", in_quotes(field.name), " in input object while processing struct ",
                            in_quotes(s.name)})));
            } else {
                return std::unexpected(ABIError::encode(concat({"Encountered field ", in_quotes(field.name),
                                                                " without binary extension designation while "
                                                                "processing struct ",
                                                                in_quotes(s.name)})));
            }
        }
        return {};
    }

    if (const JsonArray* items = v.if_array()) {
        if (!s.base.empty())
            return std::unexpected(ABIError::encode(
                concat({"using input array to specify the fields of the derived struct ", in_quotes(s.name),
                        "; input arrays are currently only allowed for structs without a base"})));
        for (std::size_t i = 0; i < s.fields.size(); ++i) {
            const abi::Field& field = s.fields[i];
            const TypeName type(field.type_);
            if (i < items->size()) {
                if (auto ok = field_value(type.remove_bin_extension(), (*items)[i], depth + 1); !ok) return ok;
            } else if (type.is_binary_extension()) {
                return {};
            } else {
                return std::unexpected(ABIError::encode(concat({"early end to input array specifying the fields of struct ",
                                                                in_quotes(s.name), "; require input for field ",
                                                                in_quotes(field.name)})));
            }
        }
        return {};
    }

    return std::unexpected(
        ABIError::encode(concat({"unexpected input while encoding struct ", in_quotes(s.name), ": ",
                                 unquoted(shown_json(v))})));
}

// ---- decoding -------------------------------------------------------------------------

// Values are decoded in place, into the array element or object member that will hold
// them, so that a decoded leaf is moved once rather than once per level.
class Decoder {
public:
    Decoder(const ABI& abi, ByteStream& in)
        : abi_(abi), in_(in), start_(in.position()), debug_(log::enabled(log::Level::Debug, log_target)) {}

    // One value of the named type into `out` (null on entry), `depth` levels deep (the
    // outermost value is at 1).
    Result<void, ABIError> value(TypeName type, JsonValue& out, std::size_t depth) {
        return resolved(abi::resolve_type(abi_, type), out, depth);
    }

    Result<void, ABIError> structure(const abi::Struct& s, JsonValue& out, std::size_t depth);

private:
    Result<void, ABIError> resolved(const ResolvedType& rt, JsonValue& out, std::size_t depth);

    Result<void, ABIError> leaf(AntelopeType t, std::string_view what, JsonValue& out) {
        auto v = decode_leaf(t, in_);
        if (!v) [[unlikely]]
            return std::unexpected(ABIError::deserialize_error(std::string(what), std::move(v.error())));
        out = std::move(*v);
        return {};
    }

    // The elements of an array (`sized` false: a count first) or of a sized array of
    // `count` elements, each as the element type `f`.
    Result<void, ABIError> elements(TypeName f, bool sized, std::uint32_t count, JsonValue& out, std::size_t depth);
    template <class ReadOne>
    Result<void, ABIError> read_elements(std::uint32_t n, JsonValue& out, ReadOne&& read_one);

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

    // Counts one more value against the budget of the whole call. Values that take no
    // bytes (structs without fields, sized arrays of them) could otherwise multiply from
    // a few input bytes into millions; with the budget, what one call builds stays
    // proportional to its input plus a constant.
    Result<void, ABIError> count_value() {
        if (++values_ > max_decoded_count + (in_.position() - start_)) [[unlikely]]
            return std::unexpected(ABIError::decode(concat({"too many values: more than ",
                                                            std::to_string(max_decoded_count),
                                                            " beyond one per byte of input"})));
        return {};
    }

    const ABI& abi_;
    ByteStream& in_;
    const std::size_t start_;
    std::size_t values_ = 0;
    const bool debug_;  // looked at once per call from outside
};

template <class ReadOne>
Result<void, ABIError> Decoder::read_elements(std::uint32_t n, JsonValue& out, ReadOne&& read_one) {
    out = JsonArray();
    JsonArray& items = out.as_array();
    items.reserve(std::min<std::size_t>(n, max_reserved_elements));
    for (std::uint32_t i = 0; i < n; ++i)
        if (auto ok = read_one(items.emplace_back()); !ok) [[unlikely]]
            return ok;
    return {};
}

Result<void, ABIError> Decoder::elements(TypeName f, bool sized, std::uint32_t count, JsonValue& out,
                                         std::size_t depth) {
    if (!sized) {
        auto n = decode_usize(in_, "item_count (as varuint32)");
        if (!n) [[unlikely]]
            return std::unexpected(std::move(n.error()));
        count = *n;
    }
    if (debug_) [[unlikely]]
        debug_message(concat({"reading array of ", std::to_string(count), " elements of type \"", f, "\""}));
    if (const auto t = antelope_type_from_name(f))
        return read_elements(count, out, [&](JsonValue& item) -> Result<void, ABIError> {
            if (auto ok = count_value(); !ok) [[unlikely]]
                return ok;
            return leaf(*t, "array item", item);
        });
    if (const abi::Struct* s = plain_struct(abi_, f); s && depth < max_nesting_depth)
        return read_elements(count, out, [&](JsonValue& item) -> Result<void, ABIError> {
            if (auto ok = count_value(); !ok) [[unlikely]]
                return ok;
            return structure(*s, item, depth + 1);
        });
    return read_elements(count, out, [&](JsonValue& item) { return value(f, item, depth + 1); });
}

Result<void, ABIError> Decoder::resolved(const ResolvedType& rt, JsonValue& out, std::size_t depth) {
    const TypeName r = rt.name;
    if (depth > max_nesting_depth) [[unlikely]]
        return std::unexpected(depth_error("decoding", r));
    if (auto ok = count_value(); !ok) [[unlikely]]
        return ok;
    switch (rt.kind) {
        case Kind::Builtin: return leaf(rt.builtin, "single `AntelopeValue`", out);
        case Kind::Array: return elements(rt.element, false, 0, out, depth);
        case Kind::SizedArray: {
            auto n = sized_count(rt);
            if (!n) [[unlikely]]
                return std::unexpected(std::move(n.error()));
            return elements(rt.element, true, *n, out, depth);
        }
        case Kind::Optional: {
            auto present = discriminant();
            if (!present) [[unlikely]]
                return std::unexpected(std::move(present.error()));
            if (!*present) return {};  // null
            if (const auto t = antelope_type_from_name(rt.element)) return leaf(*t, "optional value", out);
            return value(rt.element, out, depth + 1);
        }
        case Kind::Variant: {
            auto tag = decode_usize(in_, "variant tag (as varuint32)");
            if (!tag) [[unlikely]]
                return std::unexpected(std::move(tag.error()));
            if (*tag >= rt.variant->types.size())
                return std::unexpected(
                    ABIError::decode(concat({"deserialized invalid tag ", std::to_string(*tag), " for variant ", unquoted(r)})));
            const std::string& chosen = rt.variant->types[*tag];
            out = JsonArray();
            JsonArray& pair = out.as_array();
            pair.reserve(2);
            pair.emplace_back(chosen);
            return value(chosen, pair.emplace_back(), depth + 1);
        }
        case Kind::Struct: return structure(*rt.structure, out, depth);
        case Kind::Extension:
        case Kind::Unknown: break;
    }
    return std::unexpected(ABIError::decode(concat({"do not know how to deserialize type: ", unquoted(r)})));
}

Result<void, ABIError> Decoder::structure(const abi::Struct& s, JsonValue& out, std::size_t depth) {
    if (debug_) [[unlikely]]
        debug_message(concat({"reading struct with name \"", s.name, "\" and base \"", s.base, "\""}));
    if (!s.base.empty()) {
        const abi::Struct* base = abi_.find_struct(s.base);
        if (base == nullptr) [[unlikely]]  // validation rules this out for the ABI's own structs
            return std::unexpected(ABIError::decode(concat({"do not know how to deserialize type: ", unquoted(s.base)})));
        if (depth + 1 > max_nesting_depth) [[unlikely]]
            return std::unexpected(depth_error("decoding", s.base));
        // The base's members come first, in their order.
        if (auto ok = structure(*base, out, depth + 1); !ok) [[unlikely]]
            return ok;
        if (debug_) [[unlikely]]
            debug_message("base " + shown_diagnostic(out));
    } else {
        out = JsonObject();
    }
    if (debug_) [[unlikely]]
        debug_message(concat({"reading ", std::to_string(s.fields.size()), " fields"}));
    JsonObject& object = out.as_object();
    object.reserve(object.size() + s.fields.size());

    // Set from the first field marked as a binary extension on: a field after it that
    // is not marked cannot be missing either.
    bool extension_seen = false;
    for (const abi::Field& field : s.fields) {
        const TypeName type(field.type_);
        extension_seen = extension_seen || type.is_binary_extension();
        if (in_.remaining() > 0) {
            const ResolvedType rt = abi::resolve_type(abi_, type.remove_bin_extension());
            // A field named like an earlier one (the base's, say) keeps the earlier
            // position and takes the new value.
            JsonValue* existing = object.find(field.name);
            JsonValue replacement;
            JsonValue& slot = existing ? replacement : object.push_back_unchecked(field.name, JsonValue());
            if (auto ok = resolved(rt, slot, depth + 1); !ok) [[unlikely]]
                return ok;
            if (debug_) [[unlikely]]
                debug_message(concat({"decoded field '", field.name, "' with type `", rt.name, "`: ", shown_value(rt.name, slot)}));
            if (existing) *existing = std::move(replacement);
        } else if (type.is_binary_extension()) {
            continue;
        } else if (extension_seen) {
            return std::unexpected(ABIError::decode(concat({"encountered field ", in_quotes(field.name),
                                                            " without binary extension designation while processing "
                                                            "struct ",
                                                            in_quotes(s.name)})));
        } else {
            return std::unexpected(ABIError::decode(
                concat({"stream ended unexpectedly; unable to unpack field ", in_quotes(field.name), " of struct ",
                        in_quotes(s.name)})));
        }
    }
    if (debug_) [[unlikely]]
        debug_message(concat({"fully decoded `", s.name, "` struct: ", shown_diagnostic(out)}));
    return {};
}

}  // namespace

Result<void, ABIError> encode_variant_(const ABI& abi, std::string_view type_name, const JsonValue& value,
                                       Bytes& out) {
    return Encoder(abi, out).value(type_name, value, 1);
}

Result<JsonValue, ABIError> decode_variant_(const ABI& abi, ByteStream& stream, std::string_view type_name) {
    JsonValue out;
    if (auto ok = Decoder(abi, stream).value(type_name, out, 1); !ok) return std::unexpected(std::move(ok.error()));
    return out;
}

Result<JsonValue, ABIError> decode_whole(const ABI& abi, std::string_view type_name,
                                        std::span<const std::uint8_t> bytes) {
    ByteStream stream(bytes);
    auto value = decode_variant_(abi, stream, type_name);
    if (value && stream.remaining() > 0) [[unlikely]]
        return std::unexpected(ABIError::decode(concat({count_of_bytes(stream.remaining()),
                                                        " left over after the value of type ", in_backticks(type_name)})));
    return value;
}

std::string count_of_bytes(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

Result<void, ABIError> encode_struct(const ABI& abi, const abi::Struct& s, const JsonValue& value, Bytes& out) {
    return Encoder(abi, out).structure(s, value, 1);
}

Result<JsonValue, ABIError> decode_struct(const ABI& abi, ByteStream& stream, const abi::Struct& s) {
    JsonValue out;
    if (auto ok = Decoder(abi, stream).structure(s, out, 1); !ok) return std::unexpected(std::move(ok.error()));
    return out;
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
