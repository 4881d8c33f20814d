// Public and private key texts (prefixed, legacy, WebAuthn and WIF forms): an accepted
// key prints as a text, and encodes to bytes, that read back to the same key.
#include "common.hpp"
#include "tovi/crypto.hpp"

TOVI_FUZZ_TARGET(data, size) {
    using namespace tovi;
    const std::string_view text = fuzz::as_text(data, size);
    auto pub = PublicKey::make(text);
    fuzz::describe(pub);
    if (pub) {
        auto again = PublicKey::make(pub->to_string());
        TOVI_FUZZ_CHECK(again && *again == *pub);
        Bytes bin;
        pub->to_bin(bin);
        ByteStream in(bin.span());
        auto back = PublicKey::from_bin(in);
        TOVI_FUZZ_CHECK(back && *back == *pub && in.remaining() == 0);
    }
    auto priv = PrivateKey::make(text);
    fuzz::describe(priv);
    if (priv) {
        auto again = PrivateKey::make(priv->to_string());
        TOVI_FUZZ_CHECK(again && *again == *priv);
    }
    fuzz::describe(from_wif(text));
}
