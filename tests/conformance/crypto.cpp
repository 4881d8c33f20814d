// Keys and signatures. For K1, the public key is derived from the private one, each
// vector signature is recovered to its public key, and a signature of our own over the
// same digest must be canonical and recover to it too.
#include "conformance.hpp"
#include "secp256k1_check.hpp"
#include "tovi/checksum.hpp"
#include "tovi/crypto.hpp"

namespace tovi::conformance {
namespace {

// Parses `text` as K, checks its text form and binary form, and decodes the hex back.
template <class K>
void check_key(Problems& p, std::string_view text_in, std::string_view canonical, std::string_view hex,
               std::string_view what) {
    // text_in may be another form of the key, such as a WIF or legacy text. Its text form must
    // equal canonical, and its binary form must match hex. A parse failure ends only this one
    // check.
    auto key = K::make(text_in);
    if (!p.expect_ok(key, std::string(what) + " parse")) return;
    p.expect_text(key->to_string(), canonical, std::string(what) + " text form");
    p.expect_text(hex_of(*key), hex, std::string(what) + " hex");
    // from_hex also rejects hex with bytes left over after the key.
    auto back = from_hex<K>(hex);
    if (p.expect_ok(back, std::string(what) + " decode")) p.expect_text(back->to_string(), canonical, std::string(what) + " decoded");
}

}  // namespace

void check_keys(const JsonValue& doc, Report& report) {
    run_cases(doc, report, [](const JsonValue& c, Problems& p) {
        check_key<PrivateKey>(p, text(c, "private"), text(c, "private"), text(c, "private_hex"), "private");
        // The WIF and legacy forms are optional. When present, each must give the same canonical
        // text and hex as the main form.
        if (has(c, "wif")) check_key<PrivateKey>(p, text(c, "wif"), text(c, "private"), text(c, "private_hex"), "wif");
        check_key<PublicKey>(p, text(c, "public"), text(c, "public"), text(c, "public_hex"), "public");
        if (has(c, "legacy_public"))
            check_key<PublicKey>(p, text(c, "legacy_public"), text(c, "public"), text(c, "public_hex"), "legacy public");
        // The keys are parsed again because check_key does not return them. Any parse failure was
        // already reported there, so this returns without adding a problem.
        auto key = PrivateKey::make(text(c, "private"));
        auto pub = PublicKey::make(text(c, "public"));
        if (!key || !pub) return;
        // The vector's "type" must read "K1" exactly when the parsed key is K1. For other types
        // the name is not compared.
        if ((text(c, "type") == "K1") != (key->key_type() == KeyType::K1)) p.add("key type differs from \"type\"");
        if (key->key_type() != KeyType::K1) return;
        // The key is derived by the secp256k1 helper, apart from the library under test. The
        // derived bytes are compared with the start of the parsed public key's data.
        auto derived = tovi::testing::public_key_of(std::span<const std::uint8_t, 32>(key->data()));
        if (!derived || !std::equal(derived->begin(), derived->end(), pub->data().begin()))
            p.add("public key is not the private key's");
    });
}

void check_signatures(const JsonValue& doc, Report& report) {
    run_cases(doc, report, [](const JsonValue& c, Problems& p) {
        check_key<Signature>(p, text(c, "signature"), text(c, "signature"), text(c, "signature_hex"), "signature");
        auto sig = Signature::make(text(c, "signature"));
        auto pub = PublicKey::make(text(c, "public"));
        auto digest = Checksum256::from_hex(text(c, "digest"));
        // check_key has already reported a bad signature. A public key that fails to parse ends
        // the case without adding a problem.
        if (!sig || !pub || !p.expect_ok(digest, "digest")) return;
        if (sig->key_type() != KeyType::K1) return;  // recovery is checked for K1 only
        // Recovery is given the 65 bytes of the signature and the 32 bytes of the digest.
        auto recovered = tovi::testing::recover(std::span<const std::uint8_t, 65>(sig->data()),
                                                std::span<const std::uint8_t, 32>(digest->bytes()));
        if (!recovered)
            p.add("signature does not recover");
        else if (!std::equal(recovered->begin(), recovered->end(), pub->data().begin()))
            p.add("signature recovers to another public key");
        auto key = PrivateKey::make(text(c, "private"));
        if (!p.expect_ok(key, "private key")) return;
        // The new signature is not compared with the vector's signature. It only has to be
        // canonical and recover to the vector's public key.
        const Signature own = key->sign_digest(std::span<const std::uint8_t, 32>(digest->bytes()));
        const std::span<const std::uint8_t, 65> own_bytes(own.data());
        if (!tovi::testing::is_canonical(own_bytes)) p.add("own signature is not canonical");
        auto signer = tovi::testing::recover(own_bytes, std::span<const std::uint8_t, 32>(digest->bytes()));
        if (!signer || !std::equal(signer->begin(), signer->end(), pub->data().begin()))
            p.add("own signature recovers to another public key");
    });
}

}  // namespace tovi::conformance
