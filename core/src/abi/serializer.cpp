/*
 * Adapts JSON value trees to the generic ABI walkers: `JsonSource` feeds `encode_walk` and
 * `Encoder`, and `JsonSink` receives what `decode_walk` and `Decoder` produce. Each adapter
 * reports a failing leaf by returning false and keeps the error, which the walker then collects
 * with `leaf_error`. The public functions either encode or decode by type name, resolving the name
 * through the ABI's type graph, or work on one struct's node. `decode_whole` also refuses bytes
 * left after the value.
 */
#include "tovi/abi/serializer.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovi {
namespace {

using abi::FieldNode;
using abi::TypeRef;

// The JSON value tree as the encoder's source.
class JsonSource {
public:
    using Value = const JsonValue*;
    struct Array {
        const JsonArray* items = nullptr;
        std::size_t size() const noexcept { return items->size(); }
        // This lookup always succeeds. The index is used as given, so the caller keeps it below
        // `size()`.
        bool at(std::size_t i, Value& v) const noexcept {
            v = &(*items)[i];
            return true;
        }
    };
    struct Object {
        const JsonObject* object = nullptr;
        std::size_t next = 0;
        // A missing member is not a failure: it is reported through `found`, and the call still
        // returns true.
        bool find(const FieldNode& field, Value& v, bool& found) noexcept {
            // Objects usually list their members in field order.
            v = object->find_from(field.name, next);
            found = v != nullptr;
            return true;
        }
    };

    static bool is_null(Value v) noexcept { return v->is_null(); }
    static bool array(Value v, Array& a) noexcept { return (a.items = v->if_array()) != nullptr; }
    static bool object(Value v, Object& o) noexcept { return (o.object = v->if_object()) != nullptr; }
    // Members no field reads, and items past the last field, are left alone.
    static bool finish(Object&) noexcept { return true; }
    static bool finish(Array&, std::size_t) noexcept { return true; }
    template <class F>
    static bool names(Object& o, F&& f) {
        for (const auto& member : *o.object)
            if (!f(std::string_view(member.first))) break;
        return true;
    }
    static bool text(Value v, std::string_view& out) noexcept {
        const std::string* s = v->if_string();
        if (s == nullptr) return false;
        out = *s;
        return true;
    }
    // A string value is first tried as common leaf text. If the value is not a string, or that
    // text form does not apply, the whole value goes to `encode_leaf`, and its error is kept for
    // `leaf_error`.
    bool leaf(AntelopeType t, Value v, Bytes& out) {
        if (const std::string* text = v->if_string(); text && encode_common_leaf_text(t, *text, out)) [[likely]]
            return true;
        auto r = encode_leaf(t, *v, out);
        if (r) [[likely]]
            return true;
        error_.emplace(std::move(r.error()));
        return false;
    }
    // Taking the error empties it, so a later failure is never reported with an earlier one's
    // message.
    std::optional<InvalidValue> leaf_error() { return std::exchange(error_, std::nullopt); }
    static JsonValue json(Value v) { return *v; }

private:
    std::optional<InvalidValue> error_;
};

// The JSON value tree as the decoder's sink. Values are decoded in place, into the
// array element or object member that will hold them, so that a decoded leaf is moved
// once rather than once per level.
class JsonSink {
public:
    using Slot = JsonValue*;
    struct List {
        JsonArray* items = nullptr;
    };
    struct Object {
        JsonValue* whole = nullptr;
        JsonValue* existing = nullptr;  // the member a repeated field name replaces
        JsonValue replacement;
    };
    struct Variant {
        JsonArray* pair = nullptr;
    };

    bool leaf(AntelopeType t, ByteStream& in, Slot out) {
        auto v = decode_leaf(t, in);
        if (!v) [[unlikely]] {
            error_.emplace(std::move(v.error()));
            return false;
        }
        *out = std::move(*v);
        return true;
    }
    std::optional<SerializeError> leaf_error() { return std::exchange(error_, std::nullopt); }
    static bool null(Slot out) {
        *out = JsonValue();
        return true;
    }

    // The count comes from the input, so the reservation is capped at `max_reserved_elements`. For
    // example, a count of 4000000000 reserves only the cap, and the array grows as items are
    // actually read.
    static bool begin_list(Slot out, std::uint32_t n, List& list) {
        *out = JsonArray();
        list.items = &out->as_array();
        list.items->reserve(std::min<std::size_t>(n, max_reserved_elements));
        return true;
    }
    // Each new element is default-constructed and returned as a slot. A later `emplace_back` may
    // move it, so it must be filled before the next item is added.
    static Slot item(List& list) { return &list.items->emplace_back(); }
    static bool put(List&) noexcept { return true; }
    static bool end(List&) noexcept { return true; }

    static bool begin_object(Slot out, Object& object) {
        *out = JsonObject();
        object.whole = out;
        return true;
    }
    // When the name is already a member, the value is decoded into `replacement`, and `put` then
    // moves it over the earlier member. The object keeps one member per name, at its first
    // position, holding the last value read. Otherwise `find` has just shown the name absent,
    // which is why the unchecked append is used.
    static Slot field(Object& object, const FieldNode& field) {
        JsonObject& members = object.whole->as_object();
        object.existing = members.find(field.name);
        if (object.existing != nullptr) {
            object.replacement = JsonValue();
            return &object.replacement;
        }
        return &members.push_back_unchecked(std::string(field.name), JsonValue());
    }
    static bool put(Object& object) {
        if (object.existing != nullptr) *object.existing = std::move(object.replacement);
        return true;
    }
    static bool end(Object&) noexcept { return true; }

    // A variant becomes a two-item array of the chosen type's name as written and then its value.
    // The second item is reserved up front so that the slot `inner` returns is not moved.
    static bool begin_variant(Slot out, const TypeRef& chosen, Variant& variant) {
        *out = JsonArray();
        variant.pair = &out->as_array();
        variant.pair->reserve(2);
        variant.pair->emplace_back(std::string(chosen.written));
        return true;
    }
    static Slot inner(Variant& variant) { return &variant.pair->emplace_back(); }
    static bool end(Variant&) noexcept { return true; }

    static JsonValue json(const Object& object) { return *object.whole; }
    static JsonValue json(Slot slot) { return *slot; }

private:
    std::optional<SerializeError> error_;
};

// A struct of the ABI that its own graph lacks is an internal inconsistency, so this throws
// `Fatal`.
const abi::StructNode& struct_node(const ABI& abi, const abi::Struct& s) {
    const abi::StructNode* node = abi.graph().find_struct(s.name);
    if (node == nullptr) throw Fatal("struct not in its ABI's graph");
    return *node;
}

}  // namespace

// Names the graph lacks, such as extra array or optional layers, are resolved into nodes held by
// `scratch`, which lives for the whole walk.
Result<void, ABIError> encode_json(const ABI& abi, std::string_view type_name, const JsonValue& value, Bytes& out,
                                       bool strict) {
    abi::TypeScratch scratch;
    JsonSource source;
    return abi::encode_walk(TypeRef{abi.graph().resolve(type_name, scratch), type_name}, source, &value, out, strict);
}

// The stream is left just past the decoded value, and any bytes after it are not checked here.
Result<JsonValue, ABIError> decode_json(const ABI& abi, ByteStream& stream, std::string_view type_name) {
    abi::TypeScratch scratch;
    JsonSink sink;
    JsonValue out;
    if (auto ok = abi::decode_walk(*abi.graph().resolve(type_name, scratch), stream, sink, &out); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

// For example, 3 bytes after a `transfer` value give "3 bytes left over after the value of type
// `transfer`", with the type quoted.
ABIError leftover_error(std::size_t n, std::string_view type_name) {
    return ABIError::decode(count_of_bytes(n) + " left over after the value of type " + quote_input(type_name, "`", "`"));
}

// Leftover bytes are checked only when decoding succeeded. A decoding error is returned as it is.
Result<JsonValue, ABIError> decode_whole(const ABI& abi, std::string_view type_name, std::span<const std::uint8_t> bytes) {
    ByteStream stream(bytes);
    auto value = decode_json(abi, stream, type_name);
    if (value && stream.remaining() > 0) [[unlikely]]
        return std::unexpected(leftover_error(stream.remaining(), type_name));
    return value;
}

// 1 gives "1 byte"; 0 and every other count give the plural, such as "0 bytes".
std::string count_of_bytes(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

Result<void, ABIError> encode_struct(const ABI& abi, const abi::Struct& s, const JsonValue& value, Bytes& out) {
    JsonSource source;
    return abi::Encoder<JsonSource>(source, out).encode_structure(struct_node(abi, s), &value);
}

Result<JsonValue, ABIError> decode_struct(const ABI& abi, ByteStream& stream, const abi::Struct& s) {
    JsonSink sink;
    JsonValue out;
    if (auto ok = abi::Decoder<JsonSink>(stream, sink).structure(struct_node(abi, s), &out, 1); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

}  // namespace tovi
