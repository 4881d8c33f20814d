#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cstring>

#include "tovi/crypto.hpp"

namespace tovi {
namespace {

// One context for the whole process, created on first use and never destroyed; after
// creation it is only read, so signing may run on any number of threads at once.
const secp256k1_context* signing_context() {
    static const secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return ctx;
}

// The chain accepts only signatures whose r and s, as 32-byte big-endian numbers, are
// below 2^255 and not shorter than 32 bytes when written as DER integers.
bool is_canonical(const std::uint8_t* r, const std::uint8_t* s) noexcept {
    return r[0] < 0x80 && !(r[0] == 0 && r[1] < 0x80) && s[0] < 0x80 && !(s[0] == 0 && s[1] < 0x80);
}

}  // namespace

Signature PrivateKey::sign_digest(std::span<const std::uint8_t, 32> digest) const {
    if (key_type() != KeyType::K1) fatal("not implemented: can only call `PrivateKey::sign_digest()` on K1 key types");
    const secp256k1_context* ctx = signing_context();
    if (secp256k1_ec_seckey_verify(ctx, data().data()) != 1) fatal("32 bytes, within curve order: InvalidSecretKey");

    // Retry n signs with 32 bytes of extra nonce data holding n as u64 little-endian in
    // its first 8 bytes; the first attempt has none. RFC 6979 keeps every attempt
    // deterministic, so the same key and digest always give the same signature.
    std::array<std::uint8_t, 32> extra{};
    for (std::uint64_t retry = 0;; ++retry) {
        if (retry != 0) std::memcpy(extra.data(), &retry, sizeof retry);
        secp256k1_ecdsa_recoverable_signature sig;
        if (secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest.data(), data().data(), secp256k1_nonce_function_rfc6979,
                                             retry == 0 ? nullptr : extra.data()) != 1)
            fatal("assertion failed: err == 1");
        Signature::Data out;
        int recid = -1;
        if (secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.data() + 1, &recid, &sig) != 1)
            fatal("assertion failed: err == 1");
        if (recid < 0 || recid > 3) fatal("ffi returned invalid RecoveryId!");
        if (is_canonical(out.data() + 1, out.data() + 33)) {
            out[0] = static_cast<std::uint8_t>(recid + 31);
            return Signature(KeyType::K1, out);
        }
    }
}

}  // namespace tovi
