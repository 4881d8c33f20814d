// Hex texts, of any length and of fixed length (checksums).
#include "common.hpp"
#include "tovi/bytes.hpp"
#include "tovi/checksum.hpp"

TOVI_FUZZ_TARGET(data, size) {
    using namespace tovi;
    const std::string_view text = fuzz::as_text(data, size);
    auto bytes = Bytes::from_hex(text);
    fuzz::describe(bytes);
    if (bytes) {
        // Each byte takes two hex digits, so accepted text of 6 characters must give exactly 3
        // bytes.
        TOVI_FUZZ_CHECK(bytes->size() * 2 == size);
        auto again = Bytes::from_hex(bytes->to_hex());
        TOVI_FUZZ_CHECK(again && *again == *bytes);
    }
    auto sum = Checksum256::from_hex(text);
    fuzz::describe(sum);
    // Any text Checksum256 accepts must also be accepted by the general reader, and both must
    // print the same hex.
    if (sum) TOVI_FUZZ_CHECK(bytes && sum->to_hex() == bytes->to_hex());
    fuzz::describe(Checksum160::from_hex(text));
    fuzz::describe(Checksum512::from_hex(text));
}
