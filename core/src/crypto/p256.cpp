#include "crypto/p256.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <memory>
#include <string>

#include "tovi/error.hpp"
#include "tovi/wipe.hpp"

namespace tovi::p256 {
namespace {

struct BnFree {
    void operator()(BIGNUM* b) const noexcept { BN_clear_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const noexcept { BN_CTX_free(c); }
};
struct PointFree {
    void operator()(EC_POINT* p) const noexcept { EC_POINT_free(p); }
};
struct SigFree {
    void operator()(ECDSA_SIG* s) const noexcept { ECDSA_SIG_free(s); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* b) const noexcept { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
};

using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using EcPoint = std::unique_ptr<EC_POINT, PointFree>;

// OpenSSL failing on valid input is a broken installation (or out of memory).
template <class T>
T* check(T* p, const char* what) {
    if (p == nullptr) fatal(std::string("OpenSSL failed: ") + what);
    return p;
}
void check(int ok, const char* what) {
    if (ok != 1) fatal(std::string("OpenSSL failed: ") + what);
}

// The curve, its order, half the order and the field prime: made once, then only read.
struct Curve {
    EC_GROUP* group;
    const BIGNUM* order;
    BIGNUM* half_order;
    BIGNUM* prime;
    std::array<std::uint8_t, 32> order_bytes;
};

const Curve& curve() {
    static const Curve c = [] {
        Curve out{};
        out.group = check(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), "EC_GROUP_new_by_curve_name");
        out.order = check(EC_GROUP_get0_order(out.group), "EC_GROUP_get0_order");
        out.half_order = check(BN_dup(out.order), "BN_dup");
        check(BN_rshift1(out.half_order, out.half_order), "BN_rshift1");
        out.prime = check(BN_new(), "BN_new");
        check(EC_GROUP_get_curve(out.group, out.prime, nullptr, nullptr, nullptr), "EC_GROUP_get_curve");
        check(BN_bn2binpad(out.order, out.order_bytes.data(), 32) == 32 ? 1 : 0, "BN_bn2binpad");
        return out;
    }();
    return c;
}

Bn bn_from(std::span<const std::uint8_t> bytes, bool secret) {
    Bn b(check(secret ? BN_secure_new() : BN_new(), "BN_new"));
    check(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), b.get()), "BN_bin2bn");
    if (secret) BN_set_flags(b.get(), BN_FLG_CONSTTIME);
    return b;
}

Point to_compressed(const EC_POINT* p, BN_CTX* ctx) {
    Point out;
    check(EC_POINT_point2oct(curve().group, p, POINT_CONVERSION_COMPRESSED, out.data(), out.size(), ctx) == out.size()
              ? 1 : 0,
          "EC_POINT_point2oct");
    return out;
}

}  // namespace

bool valid_secret(Secret secret) noexcept {
    // secret - order, byte by byte from the lowest: a borrow out of the top means the
    // secret is below the order. Every byte is looked at.
    const auto& order = curve().order_bytes;
    unsigned borrow = 0;
    unsigned any = 0;
    for (std::size_t i = 32; i-- > 0;) {
        const unsigned diff = static_cast<unsigned>(secret[i]) - order[i] - borrow;
        borrow = (diff >> 8) & 1;
        any |= secret[i];
    }
    return borrow == 1 && any != 0;
}

Point public_point(Secret secret) {
    const Curve& c = curve();
    BnCtx ctx(check(BN_CTX_secure_new(), "BN_CTX_secure_new"));
    Bn d = bn_from(secret, true);
    EcPoint p(check(EC_POINT_new(c.group), "EC_POINT_new"));
    check(EC_POINT_mul(c.group, p.get(), d.get(), nullptr, nullptr, ctx.get()), "EC_POINT_mul");
    return to_compressed(p.get(), ctx.get());
}

CompactSignature sign(Secret secret, const Point& public_key, Digest digest) {
    const Curve& c = curve();
    // The key as OpenSSL wants it for signing: an EC key pair on the named curve. The
    // private number lives in secure memory and every copy is cleared when freed.
    Bn d = bn_from(secret, true);
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(check(OSSL_PARAM_BLD_new(), "OSSL_PARAM_BLD_new"));
    check(OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0),
          "OSSL_PARAM_BLD_push_utf8_string");
    check(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()), "OSSL_PARAM_BLD_push_BN");
    check(OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key.data(), public_key.size()),
          "OSSL_PARAM_BLD_push_octet_string");
    std::unique_ptr<OSSL_PARAM, ParamFree> params(check(OSSL_PARAM_BLD_to_param(bld.get()), "OSSL_PARAM_BLD_to_param"));

    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> make(
        check(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), "EVP_PKEY_CTX_new_from_name"));
    check(EVP_PKEY_fromdata_init(make.get()), "EVP_PKEY_fromdata_init");
    EVP_PKEY* raw_key = nullptr;
    check(EVP_PKEY_fromdata(make.get(), &raw_key, EVP_PKEY_KEYPAIR, params.get()), "EVP_PKEY_fromdata");
    std::unique_ptr<EVP_PKEY, PkeyFree> key(raw_key);

    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> signer(
        check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), "EVP_PKEY_CTX_new_from_pkey"));
    check(EVP_PKEY_sign_init(signer.get()), "EVP_PKEY_sign_init");
    std::array<std::uint8_t, 80> der;  // a DER ECDSA signature over P-256 takes at most 72 bytes
    std::size_t der_size = der.size();
    check(EVP_PKEY_sign(signer.get(), der.data(), &der_size, digest.data(), digest.size()), "EVP_PKEY_sign");

    const unsigned char* p = der.data();
    std::unique_ptr<ECDSA_SIG, SigFree> sig(
        check(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_size)), "d2i_ECDSA_SIG"));
    const BIGNUM* r = ECDSA_SIG_get0_r(sig.get());
    const BIGNUM* s = ECDSA_SIG_get0_s(sig.get());
    // s and n - s both verify; the chain takes the one in the lower half.
    Bn low_s(check(BN_dup(s), "BN_dup"));
    if (BN_cmp(s, c.half_order) > 0) check(BN_sub(low_s.get(), c.order, s), "BN_sub");

    CompactSignature out{};
    check(BN_bn2binpad(r, out.rs.data(), 32) == 32 ? 1 : 0, "BN_bn2binpad");
    check(BN_bn2binpad(low_s.get(), out.rs.data() + 32, 32) == 32 ? 1 : 0, "BN_bn2binpad");
    // OpenSSL does not tell which point the nonce gave; the recovery id is the one under
    // which the signature recovers to the key.
    for (int id = 0; id < 4; ++id) {
        if (recover(out.rs, id, digest) == public_key) {
            out.recovery_id = id;
            return out;
        }
    }
    fatal("P-256 signature does not recover to its public key");
}

std::optional<Point> recover(std::span<const std::uint8_t, 64> rs, int recovery_id, Digest digest) {
    const Curve& c = curve();
    if (recovery_id < 0 || recovery_id > 3) return std::nullopt;
    BnCtx ctx(check(BN_CTX_new(), "BN_CTX_new"));
    Bn r = bn_from(rs.first<32>(), false);
    Bn s = bn_from(rs.last<32>(), false);
    if (BN_is_zero(r.get()) || BN_cmp(r.get(), c.order) >= 0 || BN_is_zero(s.get()) || BN_cmp(s.get(), c.order) >= 0)
        return std::nullopt;

    // R: the point whose x is r (+ n for ids 2 and 3) and whose y has the id's parity.
    Bn x(check(BN_dup(r.get()), "BN_dup"));
    if (recovery_id & 2) check(BN_add(x.get(), x.get(), c.order), "BN_add");
    if (BN_cmp(x.get(), c.prime) >= 0) return std::nullopt;
    EcPoint big_r(check(EC_POINT_new(c.group), "EC_POINT_new"));
    if (EC_POINT_set_compressed_coordinates(c.group, big_r.get(), x.get(), recovery_id & 1, ctx.get()) != 1) {
        ERR_clear_error();  // no point has that x: nothing for later OpenSSL users to see
        return std::nullopt;
    }

    // Q = r^-1 (s R - e G) = (-e r^-1) G + (s r^-1) R. The order has 256 bits, so the
    // digest is e as it is.
    Bn e = bn_from(digest, false);
    Bn r_inv(check(BN_mod_inverse(nullptr, r.get(), c.order, ctx.get()), "BN_mod_inverse"));
    Bn u1(check(BN_new(), "BN_new"));
    Bn u2(check(BN_new(), "BN_new"));
    check(BN_mod_mul(u1.get(), e.get(), r_inv.get(), c.order, ctx.get()), "BN_mod_mul");
    if (!BN_is_zero(u1.get())) check(BN_sub(u1.get(), c.order, u1.get()), "BN_sub");
    check(BN_mod_mul(u2.get(), s.get(), r_inv.get(), c.order, ctx.get()), "BN_mod_mul");
    EcPoint q(check(EC_POINT_new(c.group), "EC_POINT_new"));
    check(EC_POINT_mul(c.group, q.get(), u1.get(), big_r.get(), u2.get(), ctx.get()), "EC_POINT_mul");
    if (EC_POINT_is_at_infinity(c.group, q.get())) return std::nullopt;
    return to_compressed(q.get(), ctx.get());
}

}  // namespace tovi::p256
