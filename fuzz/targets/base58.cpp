// Base58 both ways: decoding any text, and encoding any bytes.
#include "common.hpp"
#include "tovi/base58.hpp"

TOVI_FUZZ_TARGET(data, size) {
    using namespace tovi;
    const std::string_view text = fuzz::as_text(data, size);
    auto decoded = base58_decode(text);
    fuzz::describe(decoded);
    if (decoded) TOVI_FUZZ_CHECK(base58_encode(*decoded) == text);
    auto back = base58_decode(base58_encode({data, size}));
    TOVI_FUZZ_CHECK(back && std::equal(back->begin(), back->end(), data, data + size) && back->size() == size);
}
