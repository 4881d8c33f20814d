// ABI documents from anywhere: reading and checking them, then decoding the same input
// bytes as each of the document's own types, so that a hostile ABI (recursive types,
// odd names) meets the decoder too.
#include "common.hpp"
#include "tovi/abi/builtin_types.hpp"
#include "tovi/abi/serializer.hpp"

TOVI_FUZZ_TARGET(data, size) {
    using namespace tovi;
    auto abi = ABI::from_str(fuzz::as_text(data, size));
    fuzz::describe(abi);
    if (!abi) return;
    (void)abi->debug_string();
    int tried = 0;
    for (const std::string& type : fuzz::type_names(*abi)) {
        if (tovi::is_builtin_type(type)) continue;
        if (++tried > 16) break;
        ByteStream stream({data, size});
        auto value = decode_variant_(*abi, stream, type);
        fuzz::describe(value);
        if (value) {
            Bytes out;
            fuzz::describe(encode_variant_(*abi, type, *value, out));
        }
    }
}
