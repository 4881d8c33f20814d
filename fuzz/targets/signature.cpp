// Signature texts: an accepted signature prints as a text, and encodes to bytes, that
// read back to it.
#include "common.hpp"
#include "tovi/crypto.hpp"

TOVI_FUZZ_TARGET(data, size) {
    using namespace tovi;
    auto sig = Signature::make(fuzz::as_text(data, size));
    fuzz::describe(sig);
    if (!sig) return;
    auto again = Signature::make(sig->to_string());
    TOVI_FUZZ_CHECK(again && *again == *sig);
    Bytes bin;
    sig->to_bin(bin);
    ByteStream in(bin.span());
    auto back = Signature::from_bin(in);
    TOVI_FUZZ_CHECK(back && *back == *sig && in.remaining() == 0);
}
