/*
 * Tests signing with K1 and R1 keys. Every key and digest is derived by hashing a counter, so each
 * run signs the same inputs. K1 results are compared byte for byte against direct libsecp256k1
 * calls, including the retry rule for non-canonical signatures. The tests also cover public key
 * derivation, secrets outside the curve, recovery headers, verification, WebAuthn refusals,
 * generated keys and signing from several threads.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"

#include <cstring>
#include <thread>

#include "secp256k1_check.hpp"
#include "tovi/crypto.hpp"
#include "tovi/hash.hpp"

using tovi::KeyType;
using tovi::PrivateKey;
using tovi::PublicKey;
using tovi::Signature;
namespace t = tovi::testing;

using tovi::testing::fatal_message;

namespace {

using Digest = std::array<std::uint8_t, 32>;

// The digest is sha256 of the 8 bytes of n as memcpy lays them out in memory, so distinct counters
// give distinct, fixed digests.
Digest digest_of(std::uint64_t n) {
    std::uint8_t buf[8];
    std::memcpy(buf, &n, 8);
    return tovi::sha256(buf);
}

// XOR with 0x5eed keeps a key's secret apart from the digest of the same counter: key_from_seed(0)
// uses digest_of(0x5eed), while the test's digests start at digest_of(0).
PrivateKey key_from_seed(std::uint64_t n) {
    Digest d = digest_of(n ^ 0x5eed);
    return PrivateKey(KeyType::K1, d);
}

// One signing attempt made directly with libsecp256k1: no extra nonce data for attempt
// 0, otherwise 32 bytes holding the attempt number as u64 little-endian.
Signature::Data attempt(const PrivateKey& key, const Digest& digest, std::uint64_t n) {
    // Only the first 8 bytes receive n; the other 24 stay zero, as the layout described above
    // requires.
    std::array<std::uint8_t, 32> extra{};
    std::memcpy(extra.data(), &n, 8);
    secp256k1_ecdsa_recoverable_signature sig;
    // The extra data is passed only for attempts above 0, so attempt 0 is plain RFC 6979 signing;
    // a return value other than 1 marks the test as failed.
    EXPECT_EQ(secp256k1_ecdsa_sign_recoverable(t::secp_context(), &sig, digest.data(), key.data().data(),
                                               secp256k1_nonce_function_rfc6979, n == 0 ? nullptr : extra.data()),
              1);
    Signature::Data out{};
    int recid = 0;
    // The compact form is 64 bytes, r then s, written after the header byte at out[0].
    secp256k1_ecdsa_recoverable_signature_serialize_compact(t::secp_context(), out.data() + 1, &recid, &sig);
    // Recovery ids 0 to 3 plus 31 give headers 31 to 34, the compressed-key range the tests check.
    out[0] = static_cast<std::uint8_t>(recid + 31);
    return out;
}

// Forty digests are spread over five keys (i % 5), so each key signs eight. Signing twice must
// give identical bytes, and the result must recover to the key libsecp256k1 derives.
TEST(Sign, DeterministicCanonicalAndRecoverable) {
    for (std::uint64_t i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const PrivateKey key = key_from_seed(i % 5);
        const Digest digest = digest_of(i);
        const Signature sig = key.sign_digest(digest);
        EXPECT_EQ(sig.key_type(), KeyType::K1);
        EXPECT_EQ(key.sign_digest(digest), sig);
        EXPECT_TRUE(t::is_canonical(sig.data()));
        EXPECT_GE(sig.data()[0], 31);
        EXPECT_LE(sig.data()[0], 34);
        EXPECT_EQ(t::recover(sig.data(), digest), t::public_key_of(key.data()));
        auto parsed = Signature::make(sig.to_string());
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, sig);
    }
}

// Half of all first attempts have r >= 2^255; the signature is then the first canonical
// retry. A digest whose attempts 0 and 1 both fail checks that the counter is counted.
TEST(Sign, NonCanonicalAttemptsAreRetriedWithCountedExtraNonce) {
    const PrivateKey key = key_from_seed(1);
    int found = 0;
    // The loop stops after the third qualifying digest; 200 candidates bound the search.
    for (std::uint64_t i = 0; i < 200 && found < 3; ++i) {
        const Digest digest = digest_of(1000 + i);
        if (t::is_canonical(attempt(key, digest, 0)) || t::is_canonical(attempt(key, digest, 1))) continue;
        ++found;
        // Counting starts at 2 because attempts 0 and 1 are already known to fail; the
        // implementation must land on exactly this first canonical attempt.
        std::uint64_t n = 2;
        while (!t::is_canonical(attempt(key, digest, n))) ++n;
        SCOPED_TRACE(n);
        EXPECT_EQ(key.sign_digest(digest).data(), attempt(key, digest, n));
    }
    EXPECT_EQ(found, 3);

    // And a digest that is canonical at once signs without extra data.
    for (std::uint64_t i = 0;; ++i) {
        const Digest digest = digest_of(5000 + i);
        const auto first = attempt(key, digest, 0);
        if (!t::is_canonical(first)) continue;
        EXPECT_EQ(key.sign_digest(digest).data(), first);
        break;
    }
}

// The placeholder for a success lets EXPECT_EQ print a readable mismatch instead of reading an
// error that is not there.
std::string error_of(const auto& result) {
    return result.has_value() ? std::string("<no error>") : tovi::full_error_message(result.error());
}

// Decodes exactly 64 hex characters into 32 bytes; a decode failure is reported against the given
// text.
PrivateKey::Data bytes32(std::string_view hex) {
    PrivateKey::Data out;
    EXPECT_TRUE(tovi::decode_hex_fixed(hex, out).has_value()) << hex;
    return out;
}

// P-256's order n, and n / 2 (s above it is not low).
constexpr std::string_view r1_order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
constexpr std::string_view r1_half_order = "7fffffff800000007fffffffffffffffde737d56d38bcf4279dce5617e3192a8";

// The development key, five seeded K1 keys checked against libsecp256k1, and the string forms of
// one R1 key.
TEST(Sign, PublicKeysOfK1AndR1Secrets) {
    auto dev = PrivateKey::eosio_dev().public_key();
    ASSERT_TRUE(dev.has_value());
    EXPECT_EQ(*dev, *PublicKey::make("EOS6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5GDW5CV"));
    for (std::uint64_t i = 0; i < 5; ++i) {
        const PrivateKey key = key_from_seed(i);
        EXPECT_EQ(key.public_key()->data(), t::public_key_of(key.data()));
    }
    // Written by an independent implementation from the secret sha256("tovi r1 test key").
    const PrivateKey r1(KeyType::R1, bytes32("ce88b13f7d802af8e3684a1d99efa4c3cddab2f85baa2bec860d92b9113d4e39"));
    EXPECT_EQ(r1.to_string(), "PVT_R1_2ZxZwzuUhZZgcn7TQdDXgNNxoprk2ac5ciso6mF6CF5NWSQyXG");
    EXPECT_EQ(r1.public_key()->to_string(), "PUB_R1_8RTgzhvwt6x1BjVFysUQv2Foi8NUwCK65ScTHbwK6iLEkELLMF");
}

// Four rejected secrets: zero on both curves, P-256's order, and secp256k1's order. public_key and
// sign must both return the same error for each.
TEST(Sign, SecretsOutsideTheCurveAreErrorsForTheNewOperations) {
    PrivateKey::Data zero{};
    const Digest digest = digest_of(1);
    const std::string message =
        "invalid private key: the 32 bytes are not a secret of the curve (zero, or not below its order)";
    for (const PrivateKey& key :
         {PrivateKey(KeyType::K1, zero), PrivateKey(KeyType::R1, zero), PrivateKey(KeyType::R1, bytes32(r1_order)),
          PrivateKey(KeyType::K1, bytes32("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"))}) {
        EXPECT_EQ(error_of(key.public_key()), message);
        EXPECT_EQ(error_of(key.sign(digest)), message);
    }
    // One below the order is the largest secret.
    auto below = bytes32(r1_order);
    // The last byte 0x51 becomes 0x50 with no borrow, so this is exactly order minus one.
    below[31] -= 1;
    EXPECT_TRUE(PrivateKey(KeyType::R1, below).public_key().has_value());
    EXPECT_EQ(error_of(PrivateKey::generate(KeyType::WebAuthn)), "not supported: there are no WebAuthn private keys");
}

// R1 signatures use a random nonce: two signatures of one digest differ, and each has
// s in the lower half, a compressed-key header and recovers to the key.
TEST(Sign, R1SignaturesAreLowSAndRecoverable) {
    // A sha256 output serves directly as the R1 secret.
    const PrivateKey key(KeyType::R1, digest_of(77));
    const PublicKey pub = *key.public_key();
    for (std::uint64_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const Digest digest = digest_of(i);
        const Signature sig = *key.sign(digest);
        EXPECT_EQ(sig.key_type(), KeyType::R1);
        EXPECT_GE(sig.data()[0], 31);
        EXPECT_LE(sig.data()[0], 34);
        // s is bytes 33 to 64, after the header and the 32 bytes of r. Equal-length lowercase hex
        // strings compare in the same order as the numbers they encode.
        EXPECT_LE(tovi::to_hex(std::span(sig.data()).subspan(33, 32)), std::string(r1_half_order));
        EXPECT_EQ(*sig.recover(digest), pub);
        EXPECT_TRUE(*pub.verify(digest, sig));
        EXPECT_FALSE(*pub.verify(digest_of(i + 100), sig));
        // A random nonce makes a second signature of the same digest differ.
        EXPECT_NE(sig, *key.sign(digest));
    }
    // A signature written by an independent implementation.
    const PrivateKey r1(KeyType::R1, bytes32("ce88b13f7d802af8e3684a1d99efa4c3cddab2f85baa2bec860d92b9113d4e39"));
    // The digest is 31 zero bytes followed by 1.
    Digest one{};
    one[31] = 1;
    auto theirs = Signature::make(
        "SIG_R1_L1KCHZp18Ns5AtpFv7xPJdv4br8XaEy6t3ZvfHvqscGGbvm9KEXYw7q5b3VND8TJDDg1t49SDMKuPDqo28C843fMBWfPUG");
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(*theirs->recover(one), *r1.public_key());
}

TEST(Sign, RecoveryAndVerification) {
    const PrivateKey key = key_from_seed(4);
    const PublicKey pub = *key.public_key();
    const Digest digest = digest_of(9);
    const Signature sig = key.sign_digest(digest);
    // For K1, sign and sign_digest must agree.
    EXPECT_EQ(*key.sign(digest), sig);
    EXPECT_EQ(*sig.recover(digest), pub);
    EXPECT_TRUE(*pub.verify(digest, sig));
    EXPECT_FALSE(*pub.verify(digest_of(10), sig));
    EXPECT_FALSE(*key_from_seed(5).public_key()->verify(digest, sig));
    // The same bytes under the other curve's type: not this key's signature.
    EXPECT_FALSE(*pub.verify(digest, Signature(KeyType::R1, sig.data())));
    // Uncompressed-key headers (27 to 30) name the same recovery ids.
    auto uncompressed = sig.data();
    // Subtracting 4 maps compressed headers 31 to 34 onto 27 to 30.
    uncompressed[0] -= 4;
    EXPECT_EQ(*Signature(KeyType::K1, uncompressed).recover(digest), pub);

    // These headers lie just outside 27 to 34, or far from it. Recovery fails with an error, but
    // verify answers false rather than failing.
    for (std::uint8_t header : {0, 26, 35, 255}) {
        auto bad = sig.data();
        bad[0] = header;
        EXPECT_EQ(error_of(Signature(KeyType::K1, bad).recover(digest)),
                  "invalid signature: recovery header byte " + std::to_string(header) + " is not between 27 and 34");
        EXPECT_FALSE(*pub.verify(digest, Signature(KeyType::K1, bad)));
    }
    // r = 0 recovers to nothing, on either curve.
    for (KeyType type : {KeyType::K1, KeyType::R1}) {
        Signature::Data zero_r = sig.data();
        // Bytes 1 to 32 hold r; zeroing them leaves s and the header as they were.
        std::fill(zero_r.begin() + 1, zero_r.begin() + 33, 0);
        EXPECT_EQ(error_of(Signature(type, zero_r).recover(digest)), "invalid signature: it recovers to no public key");
    }

    // The WebAuthn signature reuses the K1 bytes with empty extra data. Both recovery and
    // verification are refused outright.
    const Signature webauthn = Signature::webauthn(sig.data(), {});
    EXPECT_EQ(error_of(webauthn.recover(digest)), "not supported: key recovery of WebAuthn signatures");
    EXPECT_EQ(error_of(pub.verify(digest, webauthn)), "not supported: verification of WebAuthn signatures");
}

// Two generated keys of each type must differ, must sign and verify, and must survive a round trip
// through their string form.
TEST(Sign, GeneratedKeysAreFreshAndUsable) {
    for (KeyType type : {KeyType::K1, KeyType::R1}) {
        auto a = PrivateKey::generate(type);
        auto b = PrivateKey::generate(type);
        ASSERT_TRUE(a.has_value() && b.has_value());
        EXPECT_EQ(a->key_type(), type);
        EXPECT_NE(*a, *b);
        const Digest digest = digest_of(3);
        EXPECT_TRUE(*a->public_key()->verify(digest, *a->sign(digest)));
        EXPECT_EQ(*PrivateKey::make(a->to_string()), *a);
    }
}

// Unlike sign, which returns an error, sign_digest ends in a fatal error with a fixed message when
// the secret is invalid.
TEST(Sign, TransactionsAreSignedWithValidK1AndR1Secrets) {
    const Digest digest = digest_of(1);
    PrivateKey::Data one{};
    one[31] = 1;
    // R1 signs transactions too: low s (the form the chain takes), recovering to the key.
    const PrivateKey r1(KeyType::R1, one);
    // The cast to uint8_t keeps the counter within 0 to 15, so each pass signs a different digest.
    for (int i = 0; i < 16; ++i) {
        const Digest d = digest_of(static_cast<std::uint8_t>(i));
        const Signature sig = r1.sign_digest(d);
        EXPECT_EQ(sig.key_type(), KeyType::R1);
        EXPECT_LT(sig.data()[33], 0x80);  // s below half the order starts below 0x80
        EXPECT_TRUE(*r1.public_key()->verify(d, sig));
    }
    EXPECT_EQ(fatal_message([&] { (void)PrivateKey(KeyType::R1, PrivateKey::Data{}).sign_digest(digest); }),
              "32 bytes, within curve order: InvalidSecretKey");

    // Parsing an all-zero K1 secret from its string form succeeds; the zero secret is caught only
    // when it signs.
    auto zero = PrivateKey::make("PVT_K1_" + tovi::key_data_to_string(PrivateKey::Data{}, "K1").substr(3));
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(fatal_message([&] { (void)zero->sign_digest(digest); }), "32 bytes, within curve order: InvalidSecretKey");

    // The curve order itself.
    auto order = tovi::Bytes::from_hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    PrivateKey::Data n;
    // The secp256k1 order is copied in as a K1 secret, the smallest value that is not below the
    // order.
    std::copy_n(order->data(), 32, n.begin());
    EXPECT_EQ(fatal_message([&] { (void)PrivateKey(KeyType::K1, n).sign_digest(digest); }),
              "32 bytes, within curve order: InvalidSecretKey");
}

TEST(Sign, DevelopmentKeyMatchesItsWellKnownPublicKey) {
    const PrivateKey dev = PrivateKey::eosio_dev();
    EXPECT_EQ(dev.key_type(), KeyType::K1);
    EXPECT_EQ(dev, PrivateKey::eosio_dev());
    auto expected = tovi::PublicKey::make("EOS6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5GDW5CV");
    ASSERT_TRUE(expected.has_value());
    const Digest digest = digest_of(42);
    EXPECT_EQ(t::recover(dev.sign_digest(digest).data(), digest), expected->data());
}

// Expected signatures are computed on one thread first; four threads then re-sign the same 32
// digests.
TEST(Sign, ParallelSigningGivesTheSameSignatures) {
    const PrivateKey key = key_from_seed(3);
    std::vector<Signature> expected;
    for (std::uint64_t i = 0; i < 32; ++i) expected.push_back(key.sign_digest(digest_of(i)));
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the slots are read only after every join.
    std::array<bool, 4> ok{};
    for (std::size_t t = 0; t < ok.size(); ++t)
        threads.emplace_back([&, t] {
            bool all = true;
            for (std::uint64_t i = 0; i < 32; ++i) all = all && key.sign_digest(digest_of(i)) == expected[i];
            ok[t] = all;
        });
    for (auto& th : threads) th.join();
    for (bool b : ok) EXPECT_TRUE(b);
}

}  // namespace
