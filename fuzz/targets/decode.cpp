// Binary data read as a type of one of the ABIs (the input picks both, see
// split_typed_input). A decoded value that encodes again (not all do: codes and names
// are read unchecked, NaN becomes null) gives bytes that decode to the same value. The
// text written as the walk reads is the decoded value's text, or the same error.
#include "common.hpp"
#include "tovi/abi/serializer.hpp"

TOVI_FUZZ_TARGET(data, size) {
    using namespace tovi;
    const fuzz::TypedInput in = fuzz::split_typed_input(data, size);
    if (!in.abi) return;
    ByteStream stream(in.payload);
    auto value = decode_json(*in.abi, stream, in.type);
    fuzz::describe(value);
    ByteStream text_stream(in.payload);
    std::string text;
    auto written = decode_json_text(*in.abi, text_stream, in.type, text);
    TOVI_FUZZ_CHECK(written.has_value() == value.has_value());
    if (!value) {
        TOVI_FUZZ_CHECK(text.empty() && full_error_message(written.error()) == full_error_message(value.error()));
        return;
    }
    TOVI_FUZZ_CHECK(text == to_json_string(*value) && text_stream.position() == stream.position());
    TOVI_FUZZ_CHECK(stream.position() <= in.payload.size());
    Bytes again;
    auto encoded = encode_json(*in.abi, in.type, *value, again);
    fuzz::describe(encoded);
    if (!encoded) return;
    ByteStream second(again.span());
    auto value2 = decode_json(*in.abi, second, in.type);
    TOVI_FUZZ_CHECK(value2 && *value2 == *value && second.remaining() == 0);
}
