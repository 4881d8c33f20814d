// Keys and signatures; K1 signatures are also recovered to their public key.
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
    auto key = K::make(text_in);
    if (!p.expect_ok(key, std::string(what) + " parse")) return;
    p.expect_text(key->to_string(), canonical, std::string(what) + " text form");
    p.expect_text(hex_of(*key), hex, std::string(what) + " hex");
    auto back = from_hex<K>(hex);
    if (p.expect_ok(back, std::string(what) + " decode")) p.expect_text(back->to_string(), canonical, std::string(what) + " decoded");
}

}  // namespace

void check_keys(const JsonValue& doc, Report& report) {
    run_cases(doc, report, [](const JsonValue& c, Problems& p) {
        check_key<PrivateKey>(p, text(c, "private"), text(c, "private"), text(c, "private_hex"), "private");
        if (has(c, "wif")) check_key<PrivateKey>(p, text(c, "wif"), text(c, "private"), text(c, "private_hex"), "wif");
        check_key<PublicKey>(p, text(c, "public"), text(c, "public"), text(c, "public_hex"), "public");
        if (has(c, "legacy_public"))
            check_key<PublicKey>(p, text(c, "legacy_public"), text(c, "public"), text(c, "public_hex"), "legacy public");
    });
}

void check_signatures(const JsonValue& doc, Report& report) {
    run_cases(doc, report, [](const JsonValue& c, Problems& p) {
        check_key<Signature>(p, text(c, "signature"), text(c, "signature"), text(c, "signature_hex"), "signature");
        auto sig = Signature::make(text(c, "signature"));
        auto pub = PublicKey::make(text(c, "public"));
        auto digest = Checksum256::from_hex(text(c, "digest"));
        if (!sig || !pub || !p.expect_ok(digest, "digest")) return;
        if (sig->key_type() != KeyType::K1) return;  // recovery is checked for K1 only
        auto recovered = tovi::testing::recover(std::span<const std::uint8_t, 65>(sig->data()),
                                                std::span<const std::uint8_t, 32>(digest->bytes()));
        if (!recovered)
            p.add("signature does not recover");
        else if (!std::equal(recovered->begin(), recovered->end(), pub->data().begin()))
            p.add("signature recovers to another public key");
    });
}

}  // namespace tovi::conformance
