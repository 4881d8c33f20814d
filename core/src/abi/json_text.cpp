// JSON text to the binary form and back with no JsonValue tree in between.
//
// Decoding writes the text as the walk reads the bytes (TextSink below). Encoding: simdjson reads the
// text once into its DOM (one flat tape, no allocation per value) and the walk reads
// its values where they lie. A string reaches its leaf as a view into the tape.
//
// The result is the one encode_json gives for parse_json(text), by construction:
// - the walk is the same; only where values come from differs;
// - a member named twice counts with its last value, as parse_json keeps it;
// - numbers are simdjson's, as parse_json's are; text simdjson refuses (integers past
//   64 bits, numbers past the double range, malformed text) goes to parse_json, whose
//   careful reader reads it or words the refusal, and then to encode_json;
// - every message that shows a value shows its JsonValue, made as parse_json makes it,
//   only on failure.
//
// Why the DOM and not simdjson's on-demand reader: the walk reads struct members by
// field name in any order, needs a sized array's length before its elements, and must
// refuse malformed text wherever it is, also in members no field reads, exactly as
// parse_json does. On-demand reading validates only what it visits and reads forward
// only; the DOM gives all three at simdjson's full speed.
#include <simdjson.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "json/json_dom.hpp"
#include "tovi/abi/serializer.hpp"
#include "tovi/abi/type_graph.hpp"

namespace tovi {
namespace {

using abi::FieldNode;
using abi::TypeRef;
namespace dom = simdjson::dom;

class DomSource {
public:
    using Value = dom::element;

    struct Array {
        dom::array items;
        std::size_t count = 0;
        // The walk reads items in order: the iterator follows it, and goes back to the
        // start only for an index before the one it is at.
        dom::array::iterator it;
        std::size_t index = 0;
        bool started = false;

        std::size_t size() const noexcept { return count; }
        bool at(std::size_t i, Value& v) noexcept {
            if (!started || i < index) {
                it = items.begin();
                index = 0;
                started = true;
            }
            for (; index < i; ++index) ++it;
            v = *it;
            return true;
        }
    };

    struct Object {
        dom::object members;
        dom::object::iterator next;  // the member after the last one found
        bool repeated = false;       // a key is there twice: look for its last value

        bool find(const FieldNode& field, Value& v, bool& found) noexcept {
            const std::string_view name = field.name;
            // Objects usually list their members in field order.
            if (!repeated && next != members.end() && next.key_equals(name)) {
                v = next.value();
                ++next;
                found = true;
                return true;
            }
            found = false;
            for (auto it = members.begin(); it != members.end(); ++it) {
                if (!it.key_equals(name)) continue;
                v = it.value();
                found = true;
                next = it;
                ++next;
                if (!repeated) break;
            }
            return true;
        }
    };

    static bool is_null(Value v) noexcept { return v.is_null(); }
    static bool array(Value v, Array& a) noexcept {
        if (v.type() != dom::element_type::ARRAY) return false;
        a.items = v.get_array().value_unsafe();
        a.count = a.items.size();
        // The tape keeps counts up to 0xFFFFFF; past that, they are counted.
        if (a.count == 0xFFFFFF) {
            a.count = 0;
            for (auto it = a.items.begin(); it != a.items.end(); ++it) ++a.count;
        }
        a.started = false;
        return true;
    }
    static bool object(Value v, Object& o) noexcept {
        if (v.type() != dom::element_type::OBJECT) return false;
        o.members = v.get_object().value_unsafe();
        o.next = o.members.begin();
        o.repeated = has_repeated_key(o.members);
        return true;
    }
    static bool finish(Object&) noexcept { return true; }
    static bool finish(Array&, std::size_t) noexcept { return true; }
    template <class F>
    static bool names(Object& o, F&& f) {
        for (auto it = o.members.begin(); it != o.members.end(); ++it)
            if (!f(it.key())) break;
        return true;
    }
    static bool text(Value v, std::string_view& out) noexcept {
        if (v.type() != dom::element_type::STRING) return false;
        out = v.get_string().value_unsafe();
        return true;
    }

    bool leaf(AntelopeType t, Value v, Bytes& out) {
        Result<void, InvalidValue> r = [&]() -> Result<void, InvalidValue> {
            switch (v.type()) {
                case dom::element_type::STRING: {
                    const std::string_view text = v.get_string().value_unsafe();
                    if (encode_common_leaf_text(t, text, out)) [[likely]]
                        return {};
                    return encode_leaf_text(t, text, out);
                }
                case dom::element_type::INT64: return encode_leaf(t, JsonValue(v.get_int64().value_unsafe()), out);
                case dom::element_type::UINT64: return encode_leaf(t, JsonValue(v.get_uint64().value_unsafe()), out);
                case dom::element_type::DOUBLE: return encode_leaf(t, JsonValue(v.get_double().value_unsafe()), out);
                case dom::element_type::BOOL: return encode_leaf(t, JsonValue(v.get_bool().value_unsafe()), out);
                case dom::element_type::NULL_VALUE: return encode_leaf(t, JsonValue(), out);
                default: return encode_leaf(t, json_dom::to_value(v), out);
            }
        }();
        if (r) [[likely]]
            return true;
        error_.emplace(std::move(r.error()));
        return false;
    }
    std::optional<InvalidValue> leaf_error() { return std::exchange(error_, std::nullopt); }
    static JsonValue json(Value v) { return json_dom::to_value(v); }

private:
    // Pairs of keys are compared while objects are small (struct members), through a
    // sorted list of views past that.
    static bool has_repeated_key(dom::object members) {
        const std::size_t n = members.size();
        if (n < 2) return false;
        if (n <= 16) {
            for (auto a = members.begin(); a != members.end(); ++a) {
                auto b = a;
                for (++b; b != members.end(); ++b)
                    if (a.key_length() == b.key_length() && a.key() == b.key()) return true;
            }
            return false;
        }
        std::vector<std::string_view> keys;
        keys.reserve(n);
        for (auto it = members.begin(); it != members.end(); ++it) keys.push_back(it.key());
        std::sort(keys.begin(), keys.end());
        return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    }

    std::optional<InvalidValue> error_;
};

// The decoder's sink writing JSON text as the walk goes, in the form write_json gives
// the decoded JsonValue: leaves through write_json itself, containers as it writes them.
// Slots carry nothing: values arrive in the order the text lists them.
class TextSink {
public:
    struct Slot {};
    struct List {
        bool first = true;
    };
    struct Object {
        bool first = true;
    };
    struct Variant {};

    explicit TextSink(std::string& out) : out_(out) {}

    bool leaf(AntelopeType t, ByteStream& in, Slot) {
        auto v = decode_leaf(t, in);
        if (!v) [[unlikely]] {
            error_.emplace(std::move(v.error()));
            return false;
        }
        write_json(*v, out_);
        return true;
    }
    std::optional<SerializeError> leaf_error() { return std::exchange(error_, std::nullopt); }
    bool null(Slot) {
        out_ += "null";
        return true;
    }
    bool begin_list(Slot, std::uint32_t, List&) {
        out_ += '[';
        return true;
    }
    Slot item(List& list) {
        if (!list.first) out_ += ',';
        list.first = false;
        return {};
    }
    static bool put(List&) noexcept { return true; }
    bool end(List&) {
        out_ += ']';
        return true;
    }
    bool begin_object(Slot, Object&) {
        out_ += '{';
        return true;
    }
    // Only for graphs whose structs repeat no field name (see decode_json_text).
    Slot field(Object& object, const FieldNode& field) {
        if (!object.first) out_ += ',';
        object.first = false;
        write_json_string(field.name, out_);
        out_ += ':';
        return {};
    }
    static bool put(Object&) noexcept { return true; }
    bool end(Object&) {
        out_ += '}';
        return true;
    }
    bool begin_variant(Slot, const TypeRef& chosen, Variant&) {
        out_ += '[';
        write_json_string(chosen.written, out_);
        out_ += ',';
        return true;
    }
    static Slot inner(Variant&) { return {}; }
    bool end(Variant&) {
        out_ += ']';
        return true;
    }
    // Log events show values as JsonValues: while the walk's debug events are wanted,
    // decode_json_text takes the tree instead, so these are never asked.
    static JsonValue json(const Object&) { return {}; }
    static JsonValue json(Slot) { return {}; }

private:
    std::string& out_;
    std::optional<SerializeError> error_;
};

}  // namespace

Result<void, ABIError> encode_json_text(const ABI& abi, std::string_view type_name, std::string_view text, Bytes& out) {
    // A value the walk refuses is shown as its JsonValue, built as deep as it goes.
    if (!stack_room_for_json(text)) return std::unexpected(ABIError::value_json(JsonError::stack_exhausted()));
    {
        const json_dom::Parsed parsed(text);
        if (const auto root = parsed.root(); !root.error()) {
            abi::TypeScratch scratch;
            DomSource source;
            auto ok = abi::encode_walk(TypeRef{abi.graph().resolve(type_name, scratch), type_name}, source,
                                       root.value_unsafe(), out);
            return ok;
        }
    }
    auto value = parse_json(text);
    if (!value) return std::unexpected(ABIError::value_json(std::move(value.error())));
    return encode_json(abi, type_name, *value, out);
}

}  // namespace tovi

namespace tovi {

Result<void, ABIError> decode_json_text(const ABI& abi, ByteStream& stream, std::string_view type_name, std::string& out) {
    // Through the tree where the text could not be written as the walk goes: a struct
    // that names a field twice (the member keeps its first place with the last value),
    // or debug events that show values as they are decoded.
    if (abi.graph().repeats_field_names() || log::enabled(log::Level::Debug, abi::walk_log_target)) {
        auto value = decode_json(abi, stream, type_name);
        if (!value) return std::unexpected(std::move(value.error()));
        write_json(*value, out);
        return {};
    }
    const std::size_t start = out.size();
    abi::TypeScratch scratch;
    TextSink sink(out);
    auto ok = abi::decode_walk(*abi.graph().resolve(type_name, scratch), stream, sink, TextSink::Slot{});
    if (!ok) out.resize(start);
    return ok;
}

}  // namespace tovi
