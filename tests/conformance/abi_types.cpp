// Values of ABI types: JSON to bytes and back through the ABIs given with the vectors.
#include <map>
#include <memory>

#include "conformance.hpp"
#include "tovi/abi/abi.hpp"
#include "tovi/abi/serializer.hpp"
#include "tovi/abi/value.hpp"

namespace tovi::conformance {
namespace {

using ABIs = std::map<std::string, std::shared_ptr<const ABI>, std::less<>>;

// The value encoded as `type`, as hex, or the full error message behind "error: ".
Result<std::string, std::string> encode_hex(const ABI& abi, std::string_view type, const JsonValue& value) {
    // encode_json appends into this local buffer, so a failed encoding leaves nothing behind, and
    // only the error text is returned.
    Bytes out;
    // The whole error message is returned so that check_case can prefix it with "encode failed: "
    // or "re-encode failed: " in the case report.
    if (auto ok = encode_json(abi, type, value, out); !ok) return std::unexpected(full_error_message(ok.error()));
    return out.to_hex();
}

// The hex decoded as `type`; every byte must be used.
Result<JsonValue, std::string> decode_hex(const ABI& abi, std::string_view type, std::string_view hex) {
    // Malformed hex is reported with its own "unreadable hex: " prefix, which keeps it apart from
    // a decoder failure on hex that was well formed.
    auto bytes = Bytes::from_hex(hex);
    if (!bytes) return std::unexpected("unreadable hex: " + full_error_message(bytes.error()));
    ByteStream in(bytes->span());
    auto value = decode_json(abi, in, type);
    if (!value) return std::unexpected(full_error_message(value.error()));
    // A decode that succeeds but stops early still fails. For example, 9 bytes read as a type that
    // takes 8 gives "1 bytes left over".
    if (in.remaining() != 0) return std::unexpected(std::to_string(in.remaining()) + " bytes left over");
    return std::move(*value);
}

// Whether the decoded form lost something that encoding needs: a non-finite float reads
// back as null, which no float type accepts, so such a case cannot be encoded again.
bool lossy(const JsonValue& in, const JsonValue& out) {
    // A null in the output counts as a loss unless the input was null too.
    if (out.is_null()) return !in.is_null();
    if (const JsonArray* items = out.if_array()) {
        const JsonArray* originals = in.if_array();
        // A non-array input or a change in length is not counted as a loss here. Only elements at
        // the same position in arrays of equal length are compared.
        if (originals == nullptr || originals->size() != items->size()) return false;
        for (std::size_t i = 0; i < items->size(); ++i)
            if (lossy((*originals)[i], (*items)[i])) return true;
        return false;
    }
    // Only keys found in both objects are compared. An output key with no matching input key is
    // skipped, not counted as a loss.
    if (const JsonObject* members = out.if_object()) {
        for (const auto& [key, value] : *members)
            if (const JsonValue* original = in.get(key); original && lossy(*original, value)) return true;
    }
    return false;
}

// A built-in type also goes through its value (`AntelopeValue`) and through the fused
// leaf conversions, both ways.
void check_leaf(std::string_view type_name, const JsonValue& json, std::string_view hex, const JsonValue& json_out,
                Problems& p) {
    // Names that are not a built-in type give no type, and every leaf check is skipped for them.
    const auto type = antelope_type_from_name(type_name);
    if (!type) return;
    auto value = AntelopeValue::from_json_value(*type, json);
    // The path through AntelopeValue and the fused path run independently, so one case can report
    // a failure from each.
    if (p.expect_ok(value, "value from JSON")) {
        Bytes packed;
        value->to_bin(packed);
        p.expect_text(packed.to_hex(), hex, "value hex");
    }
    Bytes fused;
    if (auto encoded = encode_leaf(*type, json, fused); p.expect_ok(encoded, "leaf encode"))
        p.expect_text(fused.to_hex(), hex, "leaf hex");
    // check_leaf is only reached after decode_hex accepted this same hex, so this early return is
    // not expected to be taken.
    auto bytes = Bytes::from_hex(hex);
    if (!bytes) return;
    // s1 and s2 are separate streams, so each decoder starts at byte 0 of the same buffer.
    ByteStream s1(bytes->span());
    auto back = AntelopeValue::from_bin(*type, s1);
    if (p.expect_ok(back, "value from binary")) {
        // Binary forms are compared with json_out, not json, because what reads back can differ
        // from the JSON that was encoded.
        if (back->to_json_value() != json_out) p.add("value to JSON gave " + to_json_string(back->to_json_value()));
        if (s1.remaining() != 0) p.add("value left bytes over");
    }
    ByteStream s2(bytes->span());
    auto decoded = decode_leaf(*type, s2);
    if (p.expect_ok(decoded, "leaf decode")) {
        if (*decoded != json_out) p.add("leaf decode gave " + to_json_string(*decoded));
        if (s2.remaining() != 0) p.add("leaf decode left bytes over");
    }
}

// A missing "abi" member reads as "" and is looked up like any other name. An unknown name is
// reported here, and null tells the caller to stop.
const ABI* find_abi(const ABIs& abis, const JsonValue& c, Problems& p) {
    auto it = abis.find(text(c, "abi"));
    if (it == abis.end()) {
        p.add("unknown abi \"" + std::string(text(c, "abi")) + "\"");
        return nullptr;
    }
    return it->second.get();
}

// The steps run in order: encode json and compare the hex, decode the hex and compare it with
// json_out, run the leaf checks, then re-encode the decoded value and expect the same hex. An
// encode failure does not stop the decode; a decode failure ends the case.
void check_case(const ABIs& abis, const JsonValue& c, Problems& p) {
    const ABI* abi = find_abi(abis, c, p);
    const JsonValue* json = c.get("json");
    const JsonValue* json_out = c.get("json_out");
    // find_abi has already reported an unknown ABI, so a missing json or json_out is added only
    // when the ABI was found.
    if (abi == nullptr || json == nullptr || json_out == nullptr) {
        if (abi != nullptr) p.add("case without json or json_out");
        return;
    }
    const std::string_view type = text(c, "type");
    const std::string_view hex = text(c, "hex");

    auto encoded = encode_hex(*abi, type, *json);
    if (!encoded) p.add("encode failed: " + encoded.error());
    else p.expect_text(*encoded, hex, "hex");

    auto decoded = decode_hex(*abi, type, hex);
    if (!decoded) {
        p.add("decode failed: " + decoded.error());
        return;
    }
    if (*decoded != *json_out)
        p.add("decoded " + to_json_string(*decoded) + ", expected " + to_json_string(*json_out));

    // Only cases of the ABI named "test" also go through check_leaf.
    if (text(c, "abi") == "test") check_leaf(type, *json, hex, *json_out, p);

    // A value that decoded to null cannot be encoded again, so the round trip is skipped rather
    // than reported as a re-encode failure.
    if (lossy(*json, *decoded)) return;
    auto again = encode_hex(*abi, type, *decoded);
    if (!again) p.add("re-encode failed: " + again.error());
    else p.expect_text(*again, hex, "round-trip hex");
}

// An entry that must fail: {abi, type, json} encoding, {abi, type, hex} decoding,
// {abi_json} building an ABI.
void check_error(const ABIs& abis, const JsonValue& c, Problems& p) {
    // An abi_json entry is checked on its own, and any type, json or hex it has is ignored. The
    // document may be a string of text or a JSON value, which is turned back into text.
    if (const JsonValue* document = c.get("abi_json")) {
        const std::string document_text = document->is_string() ? document->as_string() : to_json_string(*document);
        // Only a successful build is a problem. The error that a failing build gives is not
        // checked.
        if (ABI::from_str(document_text)) p.add("ABI document accepted");
        return;
    }
    const ABI* abi = find_abi(abis, c, p);
    if (abi == nullptr) return;
    const std::string_view type = text(c, "type");
    // When an entry has both json and hex, json wins and hex is not tried.
    if (const JsonValue* json = c.get("json")) {
        // Only a successful encoding is a problem, and the hex it produced is shown.
        if (auto encoded = encode_hex(*abi, type, *json)) p.add("encoded as " + *encoded);
    } else if (has(c, "hex")) {
        if (auto decoded = decode_hex(*abi, type, text(c, "hex"))) p.add("decoded as " + to_json_string(*decoded));
    } else {
        p.add("error entry without json, hex or abi_json");
    }
}

}  // namespace

// The ABIs are built once per file from the "abis" object, keyed by name, and shared by every case
// and error entry. If "abis" is missing or not an object, the map stays empty and every case fails
// as an unknown abi.
void check_abi_types(const JsonValue& doc, Report& report) {
    ABIs abis;
    if (const JsonObject* documents = doc.get("abis") ? doc.get("abis")->if_object() : nullptr) {
        for (const auto& [name, document] : *documents) {
            // ABI::from_str takes text, so each ABI given as JSON is turned back into a string
            // first.
            auto abi = ABI::from_str(to_json_string(document));
            if (!abi) {
                // An ABI that fails to build is reported against the whole file at index 0 and
                // left out of the map, so cases that name it then fail as an unknown abi.
                report.fail(0, doc, "abi \"" + name + "\" failed to build: " + full_error_message(abi.error()));
                continue;
            }
            abis.emplace(name, std::make_shared<const ABI>(std::move(*abi)));
        }
    }
    run_cases(doc, report, [&](const JsonValue& c, Problems& p) { check_case(abis, c, p); });

    const JsonValue* errors = doc.get("errors");
    // Unlike "cases", "errors" is optional, and a missing list is not a failure.
    if (errors == nullptr) return;
    if (!errors->is_array()) {
        report.fail(0, doc, "\"errors\" is not an array");
        return;
    }
    // Error entries count their own index from 0, so a failure line's case number can point into
    // either list; the "error entry: " prefix tells the two apart.
    std::size_t index = 0;
    for (const JsonValue& c : errors->as_array()) {
        Problems problems;
        try {
            check_error(abis, c, problems);
        } catch (const Fatal& f) {
            problems.add("fatal error: " + f.message());
        }
        if (problems.empty())
            report.pass();
        else
            report.fail(index, c, "error entry: " + problems.text());
        ++index;
    }
}

}  // namespace tovi::conformance
