// JSON values encoded as a type of one of the ABIs (the input picks both, see
// split_typed_input). What encodes decodes, using every byte; the decoded value encodes
// again (unless it has a lossy form, see has_lossy_form), and that encoding decodes to
// the same value.
#include "common.hpp"
#include "tovi/abi/serializer.hpp"

TOVI_FUZZ_TARGET(data, size) {
    using namespace tovi;
    const fuzz::TypedInput in = fuzz::split_typed_input(data, size);
    if (!in.abi) return;
    auto json = parse_json(fuzz::as_text(in.payload.data(), in.payload.size()));
    if (!json) return;
    Bytes out;
    auto encoded = encode_json(*in.abi, in.type, *json, out);
    fuzz::describe(encoded);
    if (!encoded) return;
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
