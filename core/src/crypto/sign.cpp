// The curve operations on keys and signatures: K1 (secp256k1) through libsecp256k1, R1
// (P-256) through OpenSSL (p256.hpp); key generation from the operating system.
#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "crypto/p256.hpp"
#include "tovi/crypto.hpp"
#include "tovi/wipe.hpp"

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

bool valid_secret(KeyType type, const PrivateKey::Data& secret) noexcept {
    switch (type) {
        case KeyType::K1: return secp256k1_ec_seckey_verify(signing_context(), secret.data()) == 1;
        case KeyType::R1: return p256::valid_secret(secret);
        case KeyType::WebAuthn: return false;
    }
    return false;
}

InvalidCryptoData invalid_secret() {
    return InvalidCryptoData::invalid_private_key("the 32 bytes are not a secret of the curve (zero, or not below its order)");
}

PublicKey::Data k1_public_key(const PrivateKey::Data& secret) {
    secp256k1_pubkey pub;
    if (secp256k1_ec_pubkey_create(signing_context(), &pub, secret.data()) != 1)
        fatal("assertion failed: a verified secret has a public key");
    PublicKey::Data out;
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(signing_context(), out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
    return out;
}

Signature k1_sign(const PrivateKey::Data& secret, std::span<const std::uint8_t, 32> digest) {
    const secp256k1_context* ctx = signing_context();
    // Retry n signs with 32 bytes of extra nonce data holding n as u64 little-endian in
    // its first 8 bytes; the first attempt has none. RFC 6979 keeps every attempt
    // deterministic, so the same key and digest always give the same signature.
    std::array<std::uint8_t, 32> extra{};
    for (std::uint64_t retry = 0;; ++retry) {
        if (retry != 0) std::memcpy(extra.data(), &retry, sizeof retry);
        secp256k1_ecdsa_recoverable_signature sig;
        if (secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest.data(), secret.data(), secp256k1_nonce_function_rfc6979,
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

Signature r1_sign(const PrivateKey::Data& secret, std::span<const std::uint8_t, 32> digest) {
    const p256::Point pub = p256::public_point(secret);
    const p256::CompactSignature sig = p256::sign(secret, pub, digest);
    Signature::Data out;
    out[0] = static_cast<std::uint8_t>(sig.recovery_id + 31);
    std::copy(sig.rs.begin(), sig.rs.end(), out.begin() + 1);
    return Signature(KeyType::R1, out);
}

// The key of a K1 signature, or nothing.
std::optional<PublicKey::Data> k1_recover(std::span<const std::uint8_t, 64> rs, int recid,
                                          std::span<const std::uint8_t, 32> digest) {
    const secp256k1_context* ctx = signing_context();
    secp256k1_ecdsa_recoverable_signature sig;
    if (secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &sig, rs.data(), recid) != 1) return std::nullopt;
    secp256k1_pubkey pub;
    if (secp256k1_ecdsa_recover(ctx, &pub, &sig, digest.data()) != 1) return std::nullopt;
    PublicKey::Data out;
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
    return out;
}

InvalidCryptoData webauthn_unsupported(std::string_view what) {
    return InvalidCryptoData::unsupported(std::string(what) + " of WebAuthn signatures");
}

}  // namespace

Result<PublicKey, InvalidCryptoData> PrivateKey::public_key() const {
    if (type_ == KeyType::WebAuthn) return std::unexpected(InvalidCryptoData::unsupported("there are no WebAuthn private keys"));
    if (!valid_secret(type_, data_)) return std::unexpected(invalid_secret());
    if (type_ == KeyType::K1) return PublicKey(KeyType::K1, k1_public_key(data_));
    return PublicKey(KeyType::R1, p256::public_point(data_));
}

Result<Signature, InvalidCryptoData> PrivateKey::sign(std::span<const std::uint8_t, 32> digest) const {
    if (type_ == KeyType::WebAuthn) return std::unexpected(InvalidCryptoData::unsupported("there are no WebAuthn private keys"));
    if (!valid_secret(type_, data_)) return std::unexpected(invalid_secret());
    return type_ == KeyType::K1 ? k1_sign(data_, digest) : r1_sign(data_, digest);
}

// Transactions are signed here: a K1 signature as the chain's tools make it
// (deterministic, ground until canonical), an R1 one with its s in the lower half of the
// order, the one form of it the chain accepts.
Signature PrivateKey::sign_digest(std::span<const std::uint8_t, 32> digest) const {
    if (key_type() == KeyType::WebAuthn)
        fatal("not implemented: can only call `PrivateKey::sign_digest()` on K1 and R1 key types");
    if (!valid_secret(key_type(), data_)) fatal("32 bytes, within curve order: InvalidSecretKey");
    return key_type() == KeyType::K1 ? k1_sign(data_, digest) : r1_sign(data_, digest);
}

Result<PrivateKey, InvalidCryptoData> PrivateKey::generate(KeyType type) {
    if (type == KeyType::WebAuthn) return std::unexpected(InvalidCryptoData::unsupported("there are no WebAuthn private keys"));
    Data secret;
    const WipeOnExit wipe_secret(secret);
    // Nearly every 32 random bytes are a valid secret; the odd one out is drawn again.
    do {
        std::size_t got = 0;
        while (got < secret.size()) {
            const ssize_t n = getrandom(secret.data() + got, secret.size() - got, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(InvalidCryptoData::random_source(std::strerror(errno)));
            }
            got += static_cast<std::size_t>(n);
        }
    } while (!valid_secret(type, secret));
    return PrivateKey(type, secret);
}

Result<PublicKey, InvalidCryptoData> Signature::recover(std::span<const std::uint8_t, 32> digest) const {
    if (type_ == KeyType::WebAuthn) return std::unexpected(webauthn_unsupported("key recovery"));
    // Header byte: 27 + recovery id, plus 4 when the key is to be compressed (as every
    // key here is).
    const std::uint8_t header = data_[0];
    if (header < 27 || header > 34)
        return std::unexpected(InvalidCryptoData::invalid_signature("recovery header byte " + std::to_string(header) +
                                                                    " is not between 27 and 34"));
    const int recid = (header - 27) & 3;
    const std::span<const std::uint8_t, 64> rs(data_.data() + 1, 64);
    const std::optional<PublicKey::Data> key =
        type_ == KeyType::K1 ? k1_recover(rs, recid, digest) : p256::recover(rs, recid, digest);
    if (!key) return std::unexpected(InvalidCryptoData::invalid_signature("it recovers to no public key"));
    return PublicKey(type_, *key);
}

Result<bool, InvalidCryptoData> PublicKey::verify(std::span<const std::uint8_t, 32> digest,
                                                  const Signature& signature) const {
    if (type_ == KeyType::WebAuthn || signature.key_type() == KeyType::WebAuthn)
        return std::unexpected(webauthn_unsupported("verification"));
    if (signature.key_type() != type_) return false;
    auto recovered = signature.recover(digest);
    return recovered && *recovered == *this;
}

}  // namespace tovi
