#include <gtest/gtest.h>

#include "test_support.hpp"

#include <cstring>
#include <thread>

#include "secp256k1_check.hpp"
#include "tovi/crypto.hpp"
#include "tovi/hash.hpp"

using tovi::KeyType;
using tovi::PrivateKey;
using tovi::Signature;
namespace t = tovi::testing;

using tovi::testing::fatal_message;

namespace {

using Digest = std::array<std::uint8_t, 32>;

Digest digest_of(std::uint64_t n) {
    std::uint8_t buf[8];
    std::memcpy(buf, &n, 8);
    return tovi::sha256(buf);
}

PrivateKey key_from_seed(std::uint64_t n) {
    Digest d = digest_of(n ^ 0x5eed);
    return PrivateKey(KeyType::K1, d);
}

// One signing attempt made directly with libsecp256k1: no extra nonce data for attempt
// 0, otherwise 32 bytes holding the attempt number as u64 little-endian.
Signature::Data attempt(const PrivateKey& key, const Digest& digest, std::uint64_t n) {
    std::array<std::uint8_t, 32> extra{};
    std::memcpy(extra.data(), &n, 8);
    secp256k1_ecdsa_recoverable_signature sig;
    EXPECT_EQ(secp256k1_ecdsa_sign_recoverable(t::secp_context(), &sig, digest.data(), key.data().data(),
                                               secp256k1_nonce_function_rfc6979, n == 0 ? nullptr : extra.data()),
              1);
    Signature::Data out{};
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(t::secp_context(), out.data() + 1, &recid, &sig);
    out[0] = static_cast<std::uint8_t>(recid + 31);
    return out;
}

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
    for (std::uint64_t i = 0; i < 200 && found < 3; ++i) {
        const Digest digest = digest_of(1000 + i);
        if (t::is_canonical(attempt(key, digest, 0)) || t::is_canonical(attempt(key, digest, 1))) continue;
        ++found;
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

TEST(Sign, OnlyValidK1SecretsSign) {
    const Digest digest = digest_of(1);
    PrivateKey::Data one{};
    one[31] = 1;
    EXPECT_EQ(fatal_message([&] { (void)PrivateKey(KeyType::R1, one).sign_digest(digest); }),
              "not implemented: can only call `PrivateKey::sign_digest()` on K1 key types");

    auto zero = PrivateKey::make("PVT_K1_" + tovi::key_data_to_string(PrivateKey::Data{}, "K1").substr(3));
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(fatal_message([&] { (void)zero->sign_digest(digest); }), "32 bytes, within curve order: InvalidSecretKey");

    // The curve order itself.
    auto order = tovi::Bytes::from_hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    PrivateKey::Data n;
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

TEST(Sign, ParallelSigningGivesTheSameSignatures) {
    const PrivateKey key = key_from_seed(3);
    std::vector<Signature> expected;
    for (std::uint64_t i = 0; i < 32; ++i) expected.push_back(key.sign_digest(digest_of(i)));
    std::vector<std::thread> threads;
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
