// The walk's messages, its path and its log events: built only when something fails or
// a listener wants them, out of line so that the walk's templates stay small.
#include "tovi/abi/walk.hpp"

#include <initializer_list>

#include "tovi/crypto.hpp"

namespace tovi::abi {
namespace {

// Sums the part lengths first so the result is allocated once before appending.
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
// Input shown in backticks, cut the same way as in_quotes.
std::string in_backticks(std::string_view text) { return quote_input(text, "`", "`"); }
// Input cut like the others but shown with no quote marks around it.
std::string unquoted(std::string_view text) { return quote_input(text, "", ""); }

}  // namespace

// Collects frames walking outward; a Closed frame drops those gathered below it, so only frames
// outside the outermost Closed frame appear. A null at gives an empty string.
std::string render_path(const PathFrame* at) {
    // The frames run from the innermost up; collect them, then write from the top.
    const PathFrame* frames[max_nesting_depth * 2 + 8];
    std::size_t n = 0;
    for (const PathFrame* f = at; f != nullptr; f = f->up) {
        if (f->kind == PathFrame::Kind::Closed) {
            n = 0;
            continue;
        }
        if (n < std::size(frames)) frames[n++] = f;
    }
    std::string out;
    // Writes from the outermost frame down: member "actions", item 0, then member "data" give
    // "actions[0].data".
    while (n-- > 0) {
        const PathFrame& f = *frames[n];
        switch (f.kind) {
            case PathFrame::Kind::Member:
                // No dot before the first member, nor when the path so far is empty.
                if (!out.empty()) out += '.';
                out += f.member;
                break;
            case PathFrame::Kind::Item:
                out += '[';
                out += std::to_string(f.index);
                out += ']';
                break;
            // A variant's input is a two-element array of type name and value, so descending into
            // the value is shown as index 1.
            case PathFrame::Kind::VariantValue: out += "[1]"; break;
            case PathFrame::Kind::Closed: break;
        }
    }
    return out;
}

namespace walk_error {

// The message is the same for both directions; only the ABIError kind follows encoding.
ABIError depth(bool encoding, std::string_view type) {
    const std::string limit = std::to_string(max_nesting_depth);
    std::string message = concat({"recursion depth limit (", limit, ") exceeded while ", encoding ? "encoding" : "decoding",
                                  " type ", in_quotes(type)});
    return encoding ? ABIError::encode(std::move(message)) : ABIError::decode(std::move(message));
}

ABIError source() { return ABIError::source_error(); }

ABIError sized_count(std::string_view type, std::string_view element) {
    // Precondition: type is element + "[" + digits + "]". For example "uint8[70000]" with element
    // "uint8" takes 5 characters from offset 6, giving "70000".
    const std::string_view digits = type.substr(element.size() + 1, type.size() - element.size() - 2);
    return ABIError::integrity(concat({"sized array type ", unquoted(type), " over max allowed size: ", unquoted(digits), " > ",
                                       std::to_string(max_decoded_count)}));
}

ABIError array_nesting(std::string_view type) { return ABIError::integrity(concat({"invalid array nesting for type ", unquoted(type)})); }

ABIError optional_nesting(std::string_view type) {
    return ABIError::integrity(concat({"invalid optional nesting for type ", unquoted(type)}));
}

ABIError extension_nesting(std::string_view type) {
    return ABIError::integrity(concat({"invalid extension nesting for type ", unquoted(type)}));
}

ABIError sized_length(std::string_view type, std::uint64_t count, std::size_t given) {
    return ABIError::encode(concat({"sized array type ", unquoted(type), " takes exactly ", std::to_string(count),
                                    " elements, got ", std::to_string(given)}));
}

ABIError unknown_type(std::string_view type) { return ABIError::encode(concat({"unknown ABI type: ", in_backticks(type)})); }

ABIError variant_shape(const JsonValue& value) {
    return ABIError::encode(
        concat({"expected input to be an array of 2 elements while processing variant: ", unquoted(shown_json(value))}));
}

ABIError variant_name_type(const JsonValue& name) {
    return ABIError::encode(concat({"expected variant typename to be a string: ", unquoted(shown_json(name))}));
}

ABIError variant_name(std::string_view given, std::string_view variant) {
    return ABIError::encode(
        concat({"specified type ", in_backticks(given), " is not valid within the variant ", in_quotes(variant)}));
}

ABIError unexpected_field(std::string_view field, std::string_view structure) {
    return ABIError::encode(concat({"Unexpected field ", in_quotes(field), " found in input object while processing struct ",
                                    in_quotes(structure)}));
}

// Lists every field the input may use, so a misspelt member can be matched against them.
ABIError unknown_member(std::string_view member, const StructNode& structure) {
    // The struct's fields, its base's first, so that the misspelled one is plain to see.
    std::string fields;
    // The lambda passes itself to recurse up the base chain, so the deepest base's fields come
    // first, then each derived struct's own fields.
    auto add = [&](auto& self, const StructNode& s) -> void {
        if (s.base.node != nullptr) self(self, *s.base.node->structure);
        for (const FieldNode& f : s.fields) {
            if (!fields.empty()) fields += ", ";
            fields += f.name;
        }
    };
    add(add, structure);
    return ABIError::encode(concat({"unknown field ", in_quotes(member), " in input object for struct ",
                                    in_quotes(structure.name), " (its fields: ", fields, ")"}));
}

ABIError missing_field(std::string_view field, std::string_view structure) {
    return ABIError::encode(
        concat({"missing field ", in_quotes(field), " in input object while processing struct ", in_quotes(structure)}));
}

ABIError unmarked_field(std::string_view field, std::string_view structure) {
    return ABIError::encode(concat({"Encountered field ", in_quotes(field),
                                    " without binary extension designation while processing struct ", in_quotes(structure)}));
}

ABIError list_for_derived(std::string_view structure) {
    return ABIError::encode(concat({"using input array to specify the fields of the derived struct ", in_quotes(structure),
                                    "; input arrays are currently only allowed for structs without a base"}));
}

ABIError early_list_end(std::string_view structure, std::string_view field) {
    return ABIError::encode(concat({"early end to input array specifying the fields of struct ", in_quotes(structure),
                                    "; require input for field ", in_quotes(field)}));
}

ABIError struct_input(std::string_view structure, const JsonValue& value) {
    return ABIError::encode(
        concat({"unexpected input while encoding struct ", in_quotes(structure), ": ", unquoted(shown_json(value))}));
}

// The value is taken by copy, so it can be replaced before being stored in the error.
ABIError leaf(AntelopeType t, JsonValue shown, InvalidValue error) {
    // The message shows the value: of a private key text, no more than its prefix.
    if (const std::string* text = t == AntelopeType::PrivateKey ? shown.if_string() : nullptr)
        shown = JsonValue(shown_private_key_text(*text));
    return ABIError::variant_conversion(std::move(shown), std::move(error));
}

ABIError stream(std::string_view what, StreamError error) {
    // Wraps the stream failure with the name of what was being read.
    return ABIError::deserialize_error(std::string(what), SerializeError::wrap(SerializeError::Kind::StreamError, std::move(error)));
}

ABIError leaf_read(std::string_view what, SerializeError error) {
    return ABIError::deserialize_error(std::string(what), std::move(error));
}

// An optional's presence byte that is neither 0 nor 1.
ABIError bad_discriminant() { return ABIError::deserialize_error("optional discriminant", SerializeError::invalid_bool()); }

ABIError too_many_values() {
    // Decoding limit on the count of values read beyond one per input byte.
    return ABIError::decode(
        concat({"too many values: more than ", std::to_string(max_decoded_count), " beyond one per byte of input"}));
}

ABIError count_over_max(std::uint32_t n) {
    // A decoded array length above max_decoded_count, reported with both numbers.
    return ABIError::integrity(concat({"deserializing array with size over max allowed size: ", std::to_string(n), " > ",
                                       std::to_string(max_decoded_count)}));
}

ABIError bad_tag(std::uint32_t tag, std::string_view variant) {
    // A variant tag with no matching alternative in the named variant.
    return ABIError::decode(concat({"deserialized invalid tag ", std::to_string(tag), " for variant ", unquoted(variant)}));
}

ABIError unknown_decode(std::string_view type) {
    return ABIError::decode(concat({"do not know how to deserialize type: ", unquoted(type)}));
}

ABIError decode_unmarked_field(std::string_view field, std::string_view structure) {
    return ABIError::decode(concat({"encountered field ", in_quotes(field),
                                    " without binary extension designation while processing struct ", in_quotes(structure)}));
}

ABIError stream_ended(std::string_view field, std::string_view structure) {
    return ABIError::decode(
        concat({"stream ended unexpectedly; unable to unpack field ", in_quotes(field), " of struct ", in_quotes(structure)}));
}

}  // namespace walk_error

void log_types(std::string_view rtype, std::string_view ftype) {
    // Debug event carrying both type names; the fields are built only when the lambda is run.
    log::emit(log::Level::Debug, walk_log_target, [&] {
        return std::vector<log::Field>{{"rtype", std::string(rtype)}, {"ftype", std::string(ftype)}};
    });
}

void log_debug(std::string message) {
    // The message is moved out when the lambda runs, so no copy is made even when the event is
    // logged.
    log::message(log::Level::Debug, walk_log_target, [&] { return std::move(message); });
}

std::string shown_value(std::string_view type, const JsonValue& value) {
    // The type name decides whether the text is a private key; only then is it shortened and
    // re-encoded as a JSON string, matching shown_json's output form.
    if (const std::string* text = value.if_string(); text && antelope_type_from_name(type) == AntelopeType::PrivateKey)
        return to_json_string(JsonValue(shown_private_key_text(*text)));
    return shown_json(value);
}

}  // namespace tovi::abi
