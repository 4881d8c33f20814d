// Curve operations the library itself does not offer, done directly with libsecp256k1
// so that tests can check signatures independently of the code under test.
#pragma once

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tovi::testing {

inline const secp256k1_context* secp_context() {
    static const secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return ctx;
}

using CompressedKey = std::array<std::uint8_t, 33>;

inline CompressedKey serialize_compressed(const secp256k1_pubkey& pub) {
    CompressedKey out{};
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(secp_context(), out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
    return out;
}

// The compressed public key of a secret, or nothing when the secret is invalid.
inline std::optional<CompressedKey> public_key_of(std::span<const std::uint8_t, 32> secret) {
    secp256k1_pubkey pub;
    if (secp256k1_ec_pubkey_create(secp_context(), &pub, secret.data()) != 1) return std::nullopt;
    return serialize_compressed(pub);
}

// Recovers the compressed public key from a 65-byte signature (header byte recid + 31,
// then r and s) over a digest.
inline std::optional<CompressedKey> recover(std::span<const std::uint8_t, 65> sig,
                                            std::span<const std::uint8_t, 32> digest) {
    const int recid = sig[0] - 31;
    if (recid < 0 || recid > 3) return std::nullopt;
    secp256k1_ecdsa_recoverable_signature rsig;
    if (secp256k1_ecdsa_recoverable_signature_parse_compact(secp_context(), &rsig, sig.data() + 1, recid) != 1)
        return std::nullopt;
    secp256k1_pubkey pub;
    if (secp256k1_ecdsa_recover(secp_context(), &pub, &rsig, digest.data()) != 1) return std::nullopt;
    return serialize_compressed(pub);
}

inline bool is_canonical(std::span<const std::uint8_t, 65> sig) {
    const std::uint8_t* r = sig.data() + 1;
    const std::uint8_t* s = sig.data() + 33;
    return r[0] < 0x80 && !(r[0] == 0 && r[1] < 0x80) && s[0] < 0x80 && !(s[0] == 0 && s[1] < 0x80);
}

}  // namespace tovi::testing
