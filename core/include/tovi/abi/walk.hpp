// The one walk of values by their ABI type, in each direction, over a compiled
// TypeGraph: every rule (missing fields, binary extensions, variants as [type, value],
// optionals, arrays and sized arrays) and every limit lives here, once.
//
//   encode_walk(node, Source&, Bytes&)       a value from a Source to the binary form
//   decode_walk(node, ByteStream&, Sink&)    the binary form to a value in a Sink
//
// Sources and sinks only answer and record; they never decide what a value means. The
// JSON value tree is a source and a sink (serializer.cpp); the Python layer adds its
// objects as both. A source or sink that fails for a reason of its own (its language
// raised, an object could not be read) returns false; the walk then stops with
// ABIError::Kind::SourceError and the source or sink keeps the reason.
//
// While it walks, the encoder keeps the path to the value at hand as frames on its own
// stack (a member name, an item index, a variant's value) and renders it into the
// error's `path` only when something fails: "memo", "[2].quantity", "[1]".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovi/abi/abi.hpp"
#include "tovi/abi/type_graph.hpp"
#include "tovi/abi/value.hpp"
#include "tovi/bytes.hpp"
#include "tovi/log.hpp"

namespace tovi {

// ---- limits: each defined here and nowhere else ------------------------------------

// The deepest nesting of values (each array element, optional value, variant value,
// struct field and struct base is one level below its parent) that one value may have.
// The chain's own serializer gives up at 32 levels, and real contract data stays far
// below that; twice as much leaves room for anything the chain accepts while bounding
// the stack the recursion takes. It matters for ABIs that contain themselves: a struct
// whose first field is the struct itself recurses without reading a byte, and a
// variant, optional or array of its own type recurses once per input byte. Going
// deeper fails with EncodeError / DecodeError "recursion depth limit (64) exceeded
// while encoding type '...'" (or "decoding").
inline constexpr std::size_t max_nesting_depth = 64;

// The most elements a decoded array or a sized array type may have, and the highest tag
// a decoded variant may have. One decode call also builds at most this many values
// beyond one per byte it reads (DecodeError "too many values: ..."), so that values
// taking no bytes cannot multiply without limit.
inline constexpr std::uint32_t max_decoded_count = 1000000;

// Room reserved up front for a decoded array, whatever count the input announces: a
// hostile count cannot force a large allocation, longer arrays grow as they are read.
inline constexpr std::size_t max_reserved_elements = 1024;

namespace abi {

// ---- the path to the value at hand ----------------------------------------------------

struct PathFrame {
    enum class Kind : std::uint8_t { Member, Item, VariantValue, Closed };
    const PathFrame* up = nullptr;
    Kind kind = Kind::Member;
    std::string_view member;  // Member
    std::size_t index = 0;    // Item
};

// "memo", "[2].quantity", "[1]": the frames from the outermost down to `at`. A Closed
// frame (the fields of a struct given as a list) ends the path at its parent.
std::string render_path(const PathFrame* at);

// ---- the walk's messages (built only on failure) -------------------------------------

namespace walk_error {
ABIError depth(bool encoding, std::string_view type);
ABIError source();
ABIError sized_count(std::string_view type, std::string_view element);
ABIError array_nesting(std::string_view type);
ABIError optional_nesting(std::string_view type);
ABIError extension_nesting(std::string_view type);
ABIError sized_length(std::string_view type, std::uint64_t count, std::size_t given);
ABIError unknown_type(std::string_view type);
ABIError variant_shape(const JsonValue& value);
ABIError variant_name_type(const JsonValue& name);
ABIError variant_name(std::string_view given, std::string_view variant);
ABIError unexpected_field(std::string_view field, std::string_view structure);
ABIError missing_field(std::string_view field, std::string_view structure);
ABIError unknown_member(std::string_view member, const StructNode& structure);
ABIError unmarked_field(std::string_view field, std::string_view structure);
ABIError list_for_derived(std::string_view structure);
ABIError early_list_end(std::string_view structure, std::string_view field);
ABIError struct_input(std::string_view structure, const JsonValue& value);
ABIError leaf(AntelopeType t, JsonValue shown, InvalidValue error);
// Decoding
ABIError stream(std::string_view what, StreamError error);
ABIError leaf_read(std::string_view what, SerializeError error);
ABIError bad_discriminant();
ABIError too_many_values();
ABIError count_over_max(std::uint32_t n);
ABIError bad_tag(std::uint32_t tag, std::string_view variant);
ABIError unknown_decode(std::string_view type);
ABIError decode_unmarked_field(std::string_view field, std::string_view structure);
ABIError stream_ended(std::string_view field, std::string_view structure);
}  // namespace walk_error

// The log target of the walk's events; the event helpers below are called only when the
// level was found enabled at the start of the call.
inline constexpr std::string_view walk_log_target = "tovi::abi::serializer";
void log_types(std::string_view rtype, std::string_view ftype);
void log_debug(std::string message);
// What diagnostics show of a value of the alias-free type `type`: of a private key's
// text, no more than its "PVT_K1_" prefix.
std::string shown_value(std::string_view type, const JsonValue& value);

// ---- encoding ---------------------------------------------------------------------------

// A Source answers, for its handle `Value`:
//   bool is_null(Value)
//   bool array(Value, Array&)        a list of values? Array: size(), bool at(i, Value&)
//   bool object(Value, Object&)      a map of members? Object: bool find(field, Value&, bool& found)
//   bool names(Object&, f)           (strict walks) calls bool f(std::string_view) with each
//                                    member's name until it returns false
//   bool finish(Object&)             after the fields of the outermost struct: the members
//                                    no field read are acceptable
//   bool finish(Array&, used)        after the fields of a struct given as a list
//   bool text(Value, std::string_view&)  a string? (a variant's type name)
//   bool leaf(AntelopeType, Value, Bytes&)   writes a built-in value; on false:
//   std::optional<InvalidValue> leaf_error()  why (nullopt: the source failed)
//   JsonValue json(Value)            the value's JSON form, for messages and log events
template <class Source>
class Encoder {
public:
    using Value = typename Source::Value;
    using R = Result<void, ABIError>;

    // `strict`: a member of a struct value that names none of its fields is refused
    // rather than left alone.
    Encoder(Source& source, Bytes& out, bool strict = false)
        : source_(source),
          out_(out),
          debug_(log::enabled(log::Level::Debug, walk_log_target)),
          info_(log::enabled(log::Level::Info, walk_log_target)),
          strict_(strict) {}

    // One value of the type `t`, the outermost of a call.
    R encode(const TypeRef& t, Value v) { return done(value(t, v, 1, nullptr)); }
    // A struct value, the outermost of a call.
    R encode_structure(const StructNode& s, Value v) { return done(structure(s, v, 1, nullptr)); }

private:
    // Inside, the walk returns only whether it went on; the one error is kept in error_
    // (a result per level cost every value a check of a large object).
    R done(bool ok) {
        if (ok) [[likely]]
            return {};
        return std::unexpected(std::move(*error_));
    }

    // One value of the type `t`, `depth` levels deep (the outermost value is at 1).
    bool value(const TypeRef& t, Value v, std::size_t depth, const PathFrame* at) {
        if (depth > max_nesting_depth) [[unlikely]]
            return fail(walk_error::depth(true, t.written), at);
        if (info_) [[unlikely]] {
            const log::Span span(log::Level::Info, walk_log_target, "encode_variant_", span_fields(t, v));
            return resolved(*t.node, v, depth, at);
        }
        return resolved(*t.node, v, depth, at);
    }

    // A struct value at `depth`, its base's fields first.
    bool structure(const StructNode& s, Value v, std::size_t depth, const PathFrame* at) {
        typename Source::Object object;
        if (source_.object(v, object)) {
            if (!(fields(s, object, v, depth, at))) [[unlikely]]
                return false;
            if (strict_) [[unlikely]]
                if (!(unknown_members(s, object, at))) return false;
            if (!source_.finish(object)) [[unlikely]]
                return fail(walk_error::source(), at);
            return true;
        }
        typename Source::Array items;
        if (source_.array(v, items)) return listed_fields(s, items, depth, at);
        return fail(walk_error::struct_input(s.name, source_.json(v)), at);
    }

    // Keeps the error for the caller; the walk then returns false up to it.
    bool fail(ABIError e, const PathFrame* at) {
        e.path = render_path(at);
        error_.emplace(std::move(e));
        return false;
    }

    bool logged() const noexcept { return info_ || debug_; }

    // The fields of the span around a value of the type `t`, made only for a listener.
    auto span_fields(const TypeRef& t, Value v) {
        return [this, &t, v] {
            return std::vector<log::Field>{{"typename", std::string(t.written)},
                                           {"object", shown_value(t.node->name, source_.json(v))}};
        };
    }

    bool leaf(AntelopeType t, Value v, const PathFrame* at) {
        if (source_.leaf(t, v, out_)) [[likely]]
            return true;
        std::optional<InvalidValue> error = source_.leaf_error();
        if (!error) return fail(walk_error::source(), at);
        return fail(walk_error::leaf(t, source_.json(v), std::move(*error)), at);
    }

    // A struct field's value: a built-in one is written straight away when no events
    // are wanted, which is what nearly every field is.
    bool field_value(const TypeRef& t, Value v, std::size_t depth, const PathFrame* at) {
        if (!logged() && depth <= max_nesting_depth && t.node->kind == TypeNode::Kind::Builtin) [[likely]]
            return leaf(t.node->builtin, v, at);
        return value(t, v, depth, at);
    }

    static bool has_field(const StructNode& s, std::string_view name) {
        for (const FieldNode& f : s.fields)
            if (f.name == name) return true;
        return s.base.node != nullptr && has_field(*s.base.node->structure, name);
    }
    [[gnu::noinline]] bool unknown_members(const StructNode& s, typename Source::Object& object, const PathFrame* at) {
        std::optional<std::string> unknown;
        const bool read = source_.names(object, [&](std::string_view name) {
            if (has_field(s, name)) return true;
            unknown.emplace(name);
            return false;
        });
        if (unknown) return fail(walk_error::unknown_member(*unknown, s), at);
        if (!read) return fail(walk_error::source(), at);
        return true;
    }

    bool resolved(const TypeNode& node, Value v, std::size_t depth, const PathFrame* at);
    bool elements(const TypeRef& f, typename Source::Array& items, std::size_t depth, const PathFrame* at);
    bool variant(const TypeNode& node, Value v, std::size_t depth, const PathFrame* at);
    bool fields(const StructNode& s, typename Source::Object& object, Value v, std::size_t depth, const PathFrame* at);
    bool listed_fields(const StructNode& s, typename Source::Array& items, std::size_t depth, const PathFrame* at);

    Source& source_;
    Bytes& out_;
    const bool debug_;  // the levels are looked at once per call
    const bool info_;
    const bool strict_;
    std::optional<ABIError> error_;  // set by fail()
    // Whether the value being written ends the encoding (not in a base, an element, or a
    // field followed by others): only then may a binary extension be left out.
    bool tail_ = true;
};

template <class Source>
auto Encoder<Source>::resolved(const TypeNode& node, Value v, std::size_t depth, const PathFrame* at) -> bool {
    using Kind = TypeNode::Kind;
    const std::string_view r = node.name;
    if (node.kind == Kind::Builtin) [[likely]] {
        if (debug_) [[unlikely]]
            log_types(r, r);
        return leaf(node.builtin, v, at);
    }
    const bool layered = node.kind == Kind::Array || node.kind == Kind::SizedArray || node.kind == Kind::Optional;
    if (debug_) [[unlikely]]
        log_types(r, layered ? node.element.written : r);
    switch (node.kind) {
        case Kind::Array:
        case Kind::SizedArray: {
            // Arrays hold no optionals and no extensions; sized arrays hold anything.
            if (node.kind == Kind::Array && node.nests_badly) [[unlikely]]
                return fail(walk_error::array_nesting(r), at);
            typename Source::Array items;
            if (!source_.array(v, items)) {
                ABIError e = ABIError::incompatible_variant_types(std::string(r), source_.json(v));
                return fail(std::move(e), at);
            }
            if (node.kind == Kind::Array) {
                out_.write_var_u32(static_cast<std::uint32_t>(items.size()));
            } else {
                if (node.count > max_decoded_count) [[unlikely]]
                    return fail(walk_error::sized_count(r, node.element.written), at);
                if (items.size() != node.count) return fail(walk_error::sized_length(r, node.count, items.size()), at);
            }
            // Each element is followed by the next: none may leave an extension out.
            const bool tail = std::exchange(tail_, false);
            const bool ok = elements(node.element, items, depth, at);
            tail_ = tail;
            return ok;
        }
        case Kind::Optional:
            // Optionals do not nest (an array or sized array inside one is fine).
            if (node.nests_badly) [[unlikely]]
                return fail(walk_error::optional_nesting(r), at);
            if (source_.is_null(v)) {
                out_.push_back(0);
                return true;
            }
            out_.push_back(1);
            if (names_builtin(node.element)) return leaf(node.element.node->builtin, v, at);
            return value(node.element, v, depth + 1, at);
        case Kind::Extension:
            // "$" is only meaningful on struct fields, which lose it before they get here.
            return fail(walk_error::extension_nesting(r), at);
        case Kind::Variant: return variant(node, v, depth, at);
        case Kind::Struct: return structure(*node.structure, v, depth, at);
        case Kind::Builtin:
        case Kind::Unknown: break;
    }
    return fail(walk_error::unknown_type(r), at);
}

template <class Source>
auto Encoder<Source>::elements(const TypeRef& f, typename Source::Array& items, std::size_t depth,
                               const PathFrame* at) -> bool {
    PathFrame frame{at, PathFrame::Kind::Item, {}, 0};
    const std::size_t n = items.size();
    // Elements of a type named built-in are written straight away, without the steps
    // of a named value.
    const bool direct = names_builtin(f);
    for (std::size_t i = 0; i < n; ++i) {
        Value item;
        if (!items.at(i, item)) [[unlikely]]
            return fail(walk_error::source(), at);
        frame.index = i;
        if (!(direct ? leaf(f.node->builtin, item, &frame) : value(f, item, depth + 1, &frame))) [[unlikely]]
            return false;
    }
    return true;
}

template <class Source>
auto Encoder<Source>::variant(const TypeNode& node, Value v, std::size_t depth, const PathFrame* at) -> bool {
    if (debug_) [[unlikely]]
        log_debug("serializing type " + TypeName(node.name).debug() + " with variant: " + shown_diagnostic(source_.json(v)));
    typename Source::Array pair;
    if (!source_.array(v, pair) || pair.size() != 2) return fail(walk_error::variant_shape(source_.json(v)), at);
    Value given_value, inner;
    if (!pair.at(0, given_value) || !pair.at(1, inner)) [[unlikely]]
        return fail(walk_error::source(), at);
    std::string_view given;
    if (!source_.text(given_value, given)) return fail(walk_error::variant_name_type(source_.json(given_value)), at);
    const auto& types = node.variant->types;
    for (std::size_t i = 0; i < types.size(); ++i)
        if (types[i].written == given) {
            out_.write_var_u32(static_cast<std::uint32_t>(i));
            const PathFrame frame{at, PathFrame::Kind::VariantValue, {}, 0};
            return value(types[i], inner, depth + 1, &frame);
        }
    return fail(walk_error::variant_name(given, node.name), at);
}

template <class Source>
auto Encoder<Source>::fields(const StructNode& s, typename Source::Object& object, Value v, std::size_t depth,
                             const PathFrame* at) -> bool {
    // Whether this struct's bytes end the encoding: a binary extension can be left out
    // only there, as the chain's serializer rules (what follows would be read as it).
    const bool tail = tail_;
    // The base takes its own fields from the same object, one level down, as a value of
    // the base's type would. The derived fields follow it.
    if (s.base.node != nullptr) {
        tail_ = false;
        const TypeRef& base = s.base;
        if (depth + 1 > max_nesting_depth) [[unlikely]]
            return fail(walk_error::depth(true, base.written), at);
        if (info_) [[unlikely]] {
            const log::Span span(log::Level::Info, walk_log_target, "encode_variant_", span_fields(base, v));
            if (debug_) log_types(base.node->name, base.node->name);
            if (!(fields(*base.node->structure, object, v, depth + 1, at))) return false;
        } else {
            if (debug_) [[unlikely]]
                log_types(base.node->name, base.node->name);
            if (!(fields(*base.node->structure, object, v, depth + 1, at))) [[unlikely]]
                return false;
        }
    }
    // Cleared by the first binary extension left out: every later field must be left
    // out too.
    bool further_fields_allowed = true;
    PathFrame frame{at, PathFrame::Kind::Member, {}, 0};
    for (const FieldNode& field : s.fields) {
        Value member;
        bool found = false;
        if (!object.find(field, member, found)) [[unlikely]]
            return fail(walk_error::source(), at);
        if (found) {
            if (!further_fields_allowed) return fail(walk_error::unexpected_field(field.name, s.name), at);
            frame.member = field.name;
            tail_ = tail && &field == &s.fields.back();
            if (!(field_value(field.type, member, depth + 1, &frame))) [[unlikely]]
                return false;
        } else if (field.optional) {
            if (!further_fields_allowed) return fail(walk_error::unexpected_field(field.name, s.name), at);
            out_.push_back(0);
        } else if (field.extension && tail) {
            further_fields_allowed = false;
        } else if (further_fields_allowed) {
            return fail(walk_error::missing_field(field.name, s.name), at);
        } else {
            return fail(walk_error::unmarked_field(field.name, s.name), at);
        }
    }
    tail_ = tail;
    return true;
}

template <class Source>
auto Encoder<Source>::listed_fields(const StructNode& s, typename Source::Array& items, std::size_t depth,
                                    const PathFrame* at) -> bool {
    if (s.base.node != nullptr) return fail(walk_error::list_for_derived(s.name), at);
    // A path does not go into a struct given as a list: it ends at the list.
    const PathFrame frame{at, PathFrame::Kind::Closed, {}, 0};
    const std::size_t n = items.size();
    std::size_t used = 0;
    const bool tail = tail_;
    for (const FieldNode& field : s.fields) {
        if (used < n) {
            Value item;
            if (!items.at(used, item)) [[unlikely]]
                return fail(walk_error::source(), at);
            ++used;
            tail_ = tail && &field == &s.fields.back();
            if (!(field_value(field.type, item, depth + 1, &frame))) [[unlikely]]
                return false;
        } else if (field.extension && tail) {
            break;
        } else {
            return fail(walk_error::early_list_end(s.name, field.name), at);
        }
    }
    tail_ = tail;
    if (!source_.finish(items, used)) [[unlikely]]
        return fail(walk_error::source(), at);
    return true;
}

// One value of the type `type` (written as `written`) from `source`, appended to `out`.
// On failure `out` may already hold part of the encoding; callers discard it.
template <class Source>
Result<void, ABIError> encode_walk(const TypeRef& type, Source& source, typename Source::Value value, Bytes& out,
                                   bool strict = false) {
    return Encoder<Source>(source, out, strict).encode(type, value);
}

// ---- decoding ---------------------------------------------------------------------------

// A Sink builds values where the walk puts them. `Slot` is where one value goes (the
// outermost one, an item, a member); containers are built through a state each:
//   bool leaf(AntelopeType, ByteStream&, Slot)   reads and puts a built-in value; on false:
//   std::optional<SerializeError> leaf_error()    why (nullopt: the sink failed)
//   bool null(Slot)
//   bool begin_list(Slot, std::uint32_t n, List&), Slot item(List&), bool put(List&), bool end(List&)
//   bool begin_object(Slot, Object&), Slot field(Object&, const FieldNode&), bool put(Object&), bool end(Object&)
//   bool begin_variant(Slot, const TypeRef& chosen, Variant&), Slot inner(Variant&), bool end(Variant&)
//   JsonValue json(const Object&), JsonValue json(Slot)   for log events only
template <class Sink>
class Decoder {
public:
    using Slot = typename Sink::Slot;
    using R = Result<void, ABIError>;

    Decoder(ByteStream& in, Sink& sink)
        : in_(in), sink_(sink), start_(in.position()), debug_(log::enabled(log::Level::Debug, walk_log_target)) {}

    // One value of the type `node` into `out`, `depth` levels deep (the outermost value
    // is at 1).
    R value(const TypeNode& node, Slot out, std::size_t depth) {
        const std::string_view r = node.name;
        if (depth > max_nesting_depth) [[unlikely]]
            return std::unexpected(walk_error::depth(false, r));
        if (R ok = count_value(); !ok) [[unlikely]]
            return ok;
        using Kind = TypeNode::Kind;
        switch (node.kind) {
            case Kind::Builtin: return leaf(node.builtin, "single `AntelopeValue`", out);
            case Kind::Array: {
                auto n = count("item_count (as varuint32)");
                if (!n) [[unlikely]]
                    return std::unexpected(std::move(n.error()));
                return elements(node.element, *n, out, depth);
            }
            case Kind::SizedArray:
                if (node.count > max_decoded_count) [[unlikely]]
                    return std::unexpected(walk_error::sized_count(r, node.element.written));
                return elements(node.element, static_cast<std::uint32_t>(node.count), out, depth);
            case Kind::Optional: {
                auto b = in_.read_byte();
                if (!b) [[unlikely]]
                    return std::unexpected(walk_error::stream("optional discriminant", std::move(b.error())));
                if (*b > 1) [[unlikely]]
                    return std::unexpected(walk_error::bad_discriminant());
                if (*b == 0) return sink_.null(out) ? R{} : std::unexpected(walk_error::source());
                if (names_builtin(node.element)) return leaf(node.element.node->builtin, "optional value", out);
                return value(*node.element.node, out, depth + 1);
            }
            case Kind::Variant: {
                auto tag = count("variant tag (as varuint32)");
                if (!tag) [[unlikely]]
                    return std::unexpected(std::move(tag.error()));
                if (*tag >= node.variant->types.size()) return std::unexpected(walk_error::bad_tag(*tag, r));
                const TypeRef& chosen = node.variant->types[*tag];
                typename Sink::Variant state;
                if (!sink_.begin_variant(out, chosen, state)) [[unlikely]]
                    return std::unexpected(walk_error::source());
                if (R ok = value(*chosen.node, sink_.inner(state), depth + 1); !ok) [[unlikely]]
                    return ok;
                return sink_.end(state) ? R{} : std::unexpected(walk_error::source());
            }
            case Kind::Struct: return structure(*node.structure, out, depth);
            case Kind::Extension:
            case Kind::Unknown: break;
        }
        return std::unexpected(walk_error::unknown_decode(r));
    }

    R structure(const StructNode& s, Slot out, std::size_t depth) {
        typename Sink::Object object;
        if (!sink_.begin_object(out, object)) [[unlikely]]
            return std::unexpected(walk_error::source());
        if (R ok = fields(s, object, depth); !ok) [[unlikely]]
            return ok;
        return sink_.end(object) ? R{} : std::unexpected(walk_error::source());
    }

private:
    R leaf(AntelopeType t, std::string_view what, Slot out) {
        if (sink_.leaf(t, in_, out)) [[likely]]
            return {};
        std::optional<SerializeError> error = sink_.leaf_error();
        if (!error) return std::unexpected(walk_error::source());
        return std::unexpected(walk_error::leaf_read(what, std::move(*error)));
    }

    // A built-in field, which nearly every field is, straight to the sink: value()'s
    // checks and message without its switch.
    R builtin_field(const TypeNode& type, Slot out) {
        if (R ok = count_value(); !ok) [[unlikely]]
            return ok;
        return leaf(type.builtin, "single `AntelopeValue`", out);
    }

    // A LEB128 count or variant tag, at most max_decoded_count.
    Result<std::uint32_t, ABIError> count(std::string_view what) {
        auto n = in_.read_var_u32();
        if (!n) [[unlikely]]
            return std::unexpected(walk_error::stream(what, std::move(n.error())));
        if (*n > max_decoded_count) [[unlikely]]
            return std::unexpected(walk_error::count_over_max(*n));
        return *n;
    }

    // Counts one more value against the budget of the whole call. Values that take no
    // bytes (structs without fields, sized arrays of them) could otherwise multiply from
    // a few input bytes into millions; with the budget, what one call builds stays
    // proportional to its input plus a constant.
    R count_value() {
        if (++values_ > max_decoded_count + (in_.position() - start_)) [[unlikely]]
            return std::unexpected(walk_error::too_many_values());
        return {};
    }

    R elements(const TypeRef& f, std::uint32_t n, Slot out, std::size_t depth) {
        if (debug_) [[unlikely]]
            log_debug("reading array of " + std::to_string(n) + " elements of type \"" + std::string(f.written) + "\"");
        typename Sink::List list;
        if (!sink_.begin_list(out, n, list)) [[unlikely]]
            return std::unexpected(walk_error::source());
        const bool direct = names_builtin(f);
        for (std::uint32_t i = 0; i < n; ++i) {
            // Each result made where it is returned: one made first and assigned later
            // costs every item the clearing of its room for an error.
            if (direct) {
                if (R ok = count_value(); !ok) [[unlikely]]
                    return ok;
                if (R ok = leaf(f.node->builtin, "array item", sink_.item(list)); !ok) [[unlikely]]
                    return ok;
            } else if (R ok = value(*f.node, sink_.item(list), depth + 1); !ok) [[unlikely]] {
                return ok;
            }
            if (!sink_.put(list)) [[unlikely]]
                return std::unexpected(walk_error::source());
        }
        return sink_.end(list) ? R{} : std::unexpected(walk_error::source());
    }

    R fields(const StructNode& s, typename Sink::Object& object, std::size_t depth) {
        if (debug_) [[unlikely]]
            log_debug("reading struct with name \"" + std::string(s.name) + "\" and base \"" + std::string(s.base.written) +
                      "\"");
        if (s.base.node != nullptr) {
            if (depth + 1 > max_nesting_depth) [[unlikely]]
                return std::unexpected(walk_error::depth(false, s.base.written));
            // The base's members come first, in their order.
            if (R ok = fields(*s.base.node->structure, object, depth + 1); !ok) [[unlikely]]
                return ok;
            if (debug_) [[unlikely]]
                log_debug("base " + shown_diagnostic(sink_.json(object)));
        }
        if (debug_) [[unlikely]]
            log_debug("reading " + std::to_string(s.fields.size()) + " fields");
        // Set from the first field marked as a binary extension on: a field after it that
        // is not marked cannot be missing either.
        bool extension_seen = false;
        for (const FieldNode& field : s.fields) {
            extension_seen = extension_seen || field.extension;
            if (in_.remaining() > 0) {
                // A field named like an earlier one (the base's, say) keeps the earlier
                // position and takes the new value.
                const Slot slot = sink_.field(object, field);
                const TypeNode& type = *field.type.node;
                R ok = type.kind == TypeNode::Kind::Builtin && depth < max_nesting_depth ? builtin_field(type, slot)
                                                                                          : value(type, slot, depth + 1);
                if (!ok) [[unlikely]]
                    return ok;
                if (debug_) [[unlikely]]
                    log_debug("decoded field '" + std::string(field.name) + "' with type `" + std::string(field.type.node->name) +
                              "`: " + shown_value(field.type.node->name, sink_.json(slot)));
                if (!sink_.put(object)) [[unlikely]]
                    return std::unexpected(walk_error::source());
            } else if (field.extension) {
                continue;
            } else if (extension_seen) {
                return std::unexpected(walk_error::decode_unmarked_field(field.name, s.name));
            } else {
                return std::unexpected(walk_error::stream_ended(field.name, s.name));
            }
        }
        if (debug_) [[unlikely]]
            log_debug("fully decoded `" + std::string(s.name) + "` struct: " + shown_diagnostic(sink_.json(object)));
        return {};
    }

    ByteStream& in_;
    Sink& sink_;
    const std::size_t start_;
    std::size_t values_ = 0;
    const bool debug_;  // looked at once per call
};

// One value of the type `node` read at the stream's position into `out`; the stream is
// left right after it.
template <class Sink>
Result<void, ABIError> decode_walk(const TypeNode& node, ByteStream& in, Sink& sink, typename Sink::Slot out) {
    return Decoder<Sink>(in, sink).value(node, out, 1);
}

}  // namespace abi
}  // namespace tovi
