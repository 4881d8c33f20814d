// Binary data decoded with an ABI that the input itself describes, so that the decoder
// meets documents no test wrote (recursive types, sized arrays of anything, odd names).
// Input: a 16-bit little-endian length L, L bytes of a binary ABI document, a byte
// choosing one of its type names, a byte choosing a suffix for it, then the data. A
// decoded value that encodes again gives bytes that decode to the same value.
#include <array>

#include "common.hpp"
#include "tovi/abi/serializer.hpp"

TOVI_FUZZ_TARGET(data, size) {
    using namespace tovi;
    if (size < 4) return;
    const std::size_t length = data[0] | (std::size_t{data[1]} << 8);
    if (size < 4 + length) return;
    auto abi = ABI::from_bin({data + 2, length});
    if (!abi) return;
    const std::vector<std::string> names = fuzz::type_names(*abi);
    static constexpr std::array<const char*, 8> suffixes = {"", "[]", "?", "[2]", "[]?", "?[3]", "[1][2]", "[0]"};
    const std::string type = names[data[2 + length] % names.size()] + suffixes[data[3 + length] % suffixes.size()];
    const std::span<const std::uint8_t> payload(data + 4 + length, size - 4 - length);

    ByteStream stream(payload);
    auto value = decode_json(*abi, stream, type);
    fuzz::describe(value);
    if (!value) return;
    Bytes again;
    auto encoded = encode_json(*abi, type, *value, again);
    fuzz::describe(encoded);
    if (!encoded) return;
    ByteStream second(again.span());
    auto value2 = decode_json(*abi, second, type);
    TOVI_FUZZ_CHECK(value2 && *value2 == *value && second.remaining() == 0);
}
