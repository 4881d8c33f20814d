// ABI documents from anywhere: reading them (both readers agreeing) and checking them,
// then decoding the same input bytes as each of the document's own types, so that a
// hostile ABI (recursive types, odd names) meets the decoder too.
#include "common.hpp"
#include "tovi/abi/builtin_types.hpp"
#include "tovi/abi/definition.hpp"
#include "tovi/abi/serializer.hpp"

TOVI_FUZZ_TARGET(data, size) {
    using namespace tovi;
    // The document reader takes a fast path where it can and the exact reader otherwise:
    // together they must read every text exactly as the exact reader alone does.
    const auto read = read_abi_definition(fuzz::as_text(data, size));
    const auto exact = detail::read_abi_definition_checked(fuzz::as_text(data, size));
    TOVI_FUZZ_CHECK(read.has_value() == exact.has_value());
    TOVI_FUZZ_CHECK(read ? *read == *exact : read.error().message() == exact.error().message());
    auto abi = ABI::from_str(fuzz::as_text(data, size));
    fuzz::describe(abi);
    if (!abi) return;
    (void)abi->debug_string();
    int tried = 0;
    for (const std::string& type : fuzz::type_names(*abi)) {
        if (tovi::is_builtin_type(type)) continue;
        if (++tried > 16) break;
        ByteStream stream({data, size});
        auto value = decode_json(*abi, stream, type);
        fuzz::describe(value);
        if (value) {
            Bytes out;
            fuzz::describe(encode_json(*abi, type, *value, out));
        }
    }
}
