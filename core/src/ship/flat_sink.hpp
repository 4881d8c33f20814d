// FlatSink: a sink of the one decoder (abi/walk.hpp) that keeps a value's leaves in
// order without building the value. Private to the ship sources.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tovi/abi/walk.hpp"
#include "tovi/bytes.hpp"

namespace tovi::ship {

// What a sink of the one decoder that builds no value does with the value's structure:
// nothing. Lists, objects and the JSON forms for messages are empty; a sink adds its
// leaves and its variants (and `using` the overloads of put and end beside its own).
struct ShapeBlindSink {
    using Slot = int;
    struct List {};
    struct Object {};
    static bool begin_list(Slot, std::uint32_t, List&) { return true; }
    static Slot item(List&) { return 0; }
    static bool put(List&) { return true; }
    static bool end(List&) { return true; }
    static bool begin_object(Slot, Object&) { return true; }
    static Slot field(Object&, const abi::FieldNode&) { return 0; }
    static bool put(Object&) { return true; }
    static bool end(Object&) { return true; }
    static JsonValue json(const Object&) { return {}; }
    static JsonValue json(Slot) { return {}; }
};

// A sink of the one decoder that keeps the leaves of a value in order, without building
// it: each leaf as the span of its binary form (a `bytes` leaf as its content, not
// copied), an absent optional as a null leaf, a variant as a tag leaf naming its type.
// The protocol's results are small envelopes around large payloads: this reads them
// with the node's ABI and leaves the payloads where they lie in the message.
class FlatSink : public ShapeBlindSink {
public:
    using ShapeBlindSink::end;
    struct Leaf {
        enum class Kind : std::uint8_t { Value, Null, Tag };
        Kind kind = Kind::Value;
        AntelopeType type = AntelopeType::Bool;
        std::span<const std::uint8_t> raw;
        std::string_view tag;
    };
    struct Variant {};

    explicit FlatSink(std::span<const std::uint8_t> whole) : whole_(whole) {}

    bool leaf(AntelopeType t, ByteStream& in, Slot) {
        if (t == AntelopeType::Bytes) {
            ByteStream probe = in;
            auto n = probe.read_var_u32();
            if (n) {
                if (auto content = probe.read_bytes(*n)) {
                    in = probe;
                    leaves.push_back({Leaf::Kind::Value, t, *content, {}});
                    return true;
                }
            }
        }
        // Anything else (and a broken `bytes`, for its error) as the decoder reads it.
        const std::size_t start = in.position();
        auto v = decode_leaf(t, in);
        if (!v) {
            error_.emplace(std::move(v.error()));
            return false;
        }
        leaves.push_back({Leaf::Kind::Value, t, whole_.subspan(start, in.position() - start), {}});
        return true;
    }
    std::optional<SerializeError> leaf_error() { return std::exchange(error_, std::nullopt); }
    bool null(Slot) {
        leaves.push_back({Leaf::Kind::Null, AntelopeType::Bool, {}, {}});
        return true;
    }
    bool begin_variant(Slot, const abi::TypeRef& chosen, Variant&) {
        leaves.push_back({Leaf::Kind::Tag, AntelopeType::Bool, {}, chosen.written});
        return true;
    }
    static Slot inner(Variant&) { return 0; }
    static bool end(Variant&) { return true; }

    std::vector<Leaf> leaves;

private:
    std::span<const std::uint8_t> whole_;
    std::optional<SerializeError> error_;
};

}  // namespace tovi::ship
