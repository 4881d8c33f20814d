// JSON values encoded as a type of one of the ABIs (the input picks both, see
// split_typed_input). What encodes decodes, using every byte; the decoded value encodes
// again (unless it has a lossy form, see has_lossy_form), and that encoding decodes to
// the same value. JSON text encoded where it lies gives the same bytes or the same error.
#include "common.hpp"
#include "tovi/abi/serializer.hpp"

TOVI_FUZZ_TARGET(data, size) {
    using namespace tovi;
    const fuzz::TypedInput in = fuzz::split_typed_input(data, size);
    if (!in.abi) return;
    const std::string_view text = fuzz::as_text(in.payload.data(), in.payload.size());
    auto json = parse_json(text);
    Bytes from_text;
    auto text_encoded = encode_json_text(*in.abi, in.type, text, from_text);
    if (!json) {
        TOVI_FUZZ_CHECK(!text_encoded && text_encoded.error().kind == ABIError::Kind::ValueJsonError &&
                        full_error_message(*text_encoded.error().cause()) == full_error_message(json.error()));
        return;
    }
    Bytes out;
    auto encoded = encode_json(*in.abi, in.type, *json, out);
    fuzz::describe(encoded);
    TOVI_FUZZ_CHECK(encoded.has_value() == text_encoded.has_value());
    if (!encoded) {
        TOVI_FUZZ_CHECK(full_error_message(encoded.error()) == full_error_message(text_encoded.error()) &&
                        encoded.error().path == text_encoded.error().path);
        return;
    }
    TOVI_FUZZ_CHECK(out == from_text);
    ByteStream stream(out.span());
    auto value = decode_json(*in.abi, stream, in.type);
    fuzz::describe(value);
    TOVI_FUZZ_CHECK(value && stream.remaining() == 0);
    Bytes again;
    auto reencoded = encode_json(*in.abi, in.type, *value, again);
    if (!reencoded) {
        TOVI_FUZZ_CHECK(fuzz::has_lossy_form(*value));
        return;
    }
    ByteStream second(again.span());
    auto value2 = decode_json(*in.abi, second, in.type);
    TOVI_FUZZ_CHECK(value2 && *value2 == *value && second.remaining() == 0);
}
