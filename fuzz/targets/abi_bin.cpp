// ABI documents in their binary form (as nodes return them from get_raw_abi): reading
// and checking them. What reads writes back to bytes that read to the same document and
// write to the same bytes again; its JSON text, when it reads back (names written from
// any 64-bit value may not), gives the same document apart from the ABI extensions,
// which the JSON reader does not take.
#include "common.hpp"

TOVI_FUZZ_TARGET(data, size) {
    using namespace tovi;
    auto abi = ABI::from_bin({data, size});
    fuzz::describe(abi);
    if (!abi) return;
    Bytes once;
    // A document read from the binary form names its tables by chain names: it has one.
    TOVI_FUZZ_CHECK(abi->to_bin(once));
    auto again = ABI::from_bin(once.span());
    TOVI_FUZZ_CHECK(again);
    Bytes twice;
    TOVI_FUZZ_CHECK(again->to_bin(twice));
    TOVI_FUZZ_CHECK(once == twice);
    TOVI_FUZZ_CHECK(again->to_definition() == abi->to_definition());

    auto from_json = ABI::from_str(abi->to_json());
    fuzz::describe(from_json);
    if (!from_json) return;
    ABIDefinition expected = abi->to_definition();
    expected.abi_extensions.clear();
    expected.binary_sections = 2;
    TOVI_FUZZ_CHECK(from_json->to_definition() == expected);
}
