#include "tovi/crypto.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

#include <random>

#include "tovi/error.hpp"

using tovi::KeyType;
using tovi::PrivateKey;
using tovi::PublicKey;
using tovi::Signature;

using tovi::testing::fatal_message;

namespace {

template <class T>
std::string parse_error(std::string_view text) {
    auto r = T::make(text);
    if (r.has_value()) return "parsed";
    return tovi::full_error_message(r.error());
}

template <class T>
T random_value(KeyType type, std::mt19937& rng) {
    typename T::Data data;
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    data[0] = 0;  // a leading zero byte takes the '1' path of base58
    return T(type, data);
}

template <class T>
void check_round_trips(std::string_view prefix) {
    std::mt19937 rng(7);
    for (KeyType type : {KeyType::K1, KeyType::R1}) {
        for (int i = 0; i < 3; ++i) {
            const T value = random_value<T>(type, rng);
            const std::string text = value.to_string();
            SCOPED_TRACE(text);
            EXPECT_EQ(text.substr(0, 7), std::string(prefix) + "_" + std::string(tovi::key_type_code(type)) + "_");
            auto parsed = T::make(text);
            ASSERT_TRUE(parsed.has_value()) << tovi::full_error_message(parsed.error());
            EXPECT_EQ(*parsed, value);
            EXPECT_EQ(value.to_json(), tovi::JsonValue(text));

            tovi::Bytes bin;
            value.to_bin(bin);
            ASSERT_EQ(bin.size(), 1 + T::size);
            EXPECT_EQ(bin.data()[0], static_cast<std::uint8_t>(type));
            tovi::ByteStream in(bin.span());
            auto back = T::from_bin(in);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(*back, value);
            EXPECT_EQ(in.remaining(), 0u);
        }
    }
}

TEST(CryptoData, TextAndBinaryFormsRoundTrip) {
    check_round_trips<PublicKey>("PUB");
    check_round_trips<PrivateKey>("PVT");
    check_round_trips<Signature>("SIG");
}

TEST(CryptoData, LegacyFormsParseAsK1AndPrintInCurrentForm) {
    auto legacy = PublicKey::make("EOS5p78kHbL33Rn3JWkTWRE2B9uz6gy4r1KbfAKLNQGE3ovMBS5bu");
    ASSERT_TRUE(legacy.has_value());
    EXPECT_EQ(legacy->key_type(), KeyType::K1);
    EXPECT_EQ(tovi::to_hex(legacy->data()), "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    EXPECT_EQ(legacy->to_string(), "PUB_K1_5p78kHbL33Rn3JWkTWRE2B9uz6gy4r1KbfAKLNQGE3ovLY8E9M");

    // The private key 1, with a double and with a single SHA-256 checksum.
    for (auto wif : {"5HpHagT65TZzG1PH3CSu63k8DbpvD8s5ip4nEB3kEsreAnchuDf",
                     "5HpHagT65TZzG1PH3CSu63k8DbpvD8s5ip4nEB3kEsreAjzEone"}) {
        SCOPED_TRACE(wif);
        auto key = PrivateKey::make(wif);
        ASSERT_TRUE(key.has_value()) << tovi::full_error_message(key.error());
        EXPECT_EQ(key->key_type(), KeyType::K1);
        EXPECT_EQ(key->to_string(), "PVT_K1_1111111111111111111111111111111D8bqLH");
    }
}

TEST(CryptoData, ParseErrorsCarryExactMessages) {
    const std::string pub = "PUB_K1_5p78kHbL33Rn3JWkTWRE2B9uz6gy4r1KbfAKLNQGE3ovLY8E9M";
    struct Case {
        std::string text;
        std::string message;
    };
    const Case public_cases[] = {
        {"", "not crypto data: "},
        {"PUB_K2_abc", "not crypto data: PUB_K2_abc"},
        {"PUB_K1", "not crypto data: PUB_K1"},
        {"pub_K1_abc", "not crypto data: pub_K1_abc"},
        {"EOS", "not crypto data: Invalid length for decoded base58 crypto data, needs to be at least 5, is 0"},
        {"PUB_K1_2g", "not crypto data: Invalid length for decoded base58 crypto data, needs to be at least 5, is 1"},
        {"PUB_K1_0", "error while decoding base58 data: provided string contained invalid character '0' at byte 0"},
        {pub.substr(0, 10) + "O" + pub.substr(11),
         "error while decoding base58 data: provided string contained invalid character 'O' at byte 3"},
        {pub.substr(0, 20) + "I" + pub.substr(21),
         "error while decoding base58 data: provided string contained invalid character 'I' at byte 13"},
        {pub + "l", "error while decoding base58 data: provided string contained invalid character 'l' at byte 50"},
        {"PUB_K1_5p\xc3\xa9", "error while decoding base58 data: provided string contained non-ascii character starting at byte 2"},
        // Last checksum character altered.
        {pub.substr(0, pub.size() - 1) + "N", "Hashes don't match: actual: c89ed9e0 - expected: c89ed9e1"},
        // The legacy checksum has no type code: the current form's checksum does not fit.
        {"EOS" + pub.substr(7), "Hashes don't match: actual: e1c903c0 - expected: c89ed9e0"},
        // A valid R1 text under the K1 code.
        {"PUB_K1_7eQ5VMbyuk3TvqS38ngVGHbqeuHyK9ASXEw5kmDburVcEgJC8Z", ""},
        {"PUB_K1_16qJFWMMHFy3xDdLmvUeyc2S6FrWRhJP51HsvDYdz9gPr2u6",
         "wrong size for public key, needs to be 33 but is: 32"},
    };
    for (const auto& c : public_cases) {
        SCOPED_TRACE(c.text);
        if (c.message.empty())
            EXPECT_TRUE(parse_error<PublicKey>(c.text).starts_with("Hashes don't match: actual: "));
        else
            EXPECT_EQ(parse_error<PublicKey>(c.text), c.message);
    }

    const Case private_cases[] = {
        {"", "not crypto data: Invalid length for decoded base58 crypto data, needs to be at least 5, is 0"},
        {"PVT_X", "not crypto data: PVT_X"},
        {pub, "not crypto data: " + pub},
        {"5HpHagT65TZzG1PH3CSu63k8DbpvD8s5ip4nEB3kEsreAiK7XiF",
         "Hashes don't match: actual: a85aa87e - expected: 00000000"},
        // WIF with the compression flag: 33 bytes after the version byte.
        {"KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn",
         "wrong size for private key, needs to be 32 but is: 33"},
        {"PVT_K1_" + pub.substr(7), "wrong size for private key, needs to be 32 but is: 33"},
        {"5HpHagT65TZzG1PH3CSu63k8DbpvD8s5ip4nEB3kEsreAnchuD0",
         "error while decoding base58 data: provided string contained invalid character '0' at byte 50"},
    };
    for (const auto& c : private_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_error<PrivateKey>(c.text), c.message);
    }

    const Case signature_cases[] = {
        {"SIG_abc", "not crypto data: SIG_abc"},
        {"EOS" + pub.substr(7), "not crypto data: EOS" + pub.substr(7)},
        {"SIG_K1_" + pub.substr(7), "wrong size for signature, needs to be 65 but is: 33"},
    };
    for (const auto& c : signature_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_error<Signature>(c.text), c.message);
    }
}

TEST(CryptoData, ErrorFieldsAreSet) {
    auto e = PublicKey::make("PUB_K1_5p78kHbL33Rn3JWkTWRE2B9uz6gy4r1KbfAKLNQGE3ovLY8E9N").error();
    EXPECT_EQ(e.kind, tovi::InvalidCryptoData::Kind::InvalidHash);
    EXPECT_EQ(e.hash, "c89ed9e0");
    EXPECT_EQ(e.expected, "c89ed9e1");

    e = PublicKey::make("PUB_K1_0").error();
    ASSERT_EQ(e.kind, tovi::InvalidCryptoData::Kind::Base58Error);
    auto* source = dynamic_cast<const tovi::Base58Error*>(e.cause());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->index, 0u);
    EXPECT_EQ(source->character, '0');
}

TEST(CryptoData, BinaryFormRejectsUnknownKeyTypeAndShortInput) {
    std::vector<std::uint8_t> bytes(34, 0x11);
    bytes[0] = 3;
    tovi::ByteStream in(bytes);
    auto r = PublicKey::from_bin(in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(tovi::full_error_message(r.error()), "invalid crypto data: invalid key type index: 3");
    EXPECT_EQ(r.error().kind, tovi::SerializeError::Kind::InvalidCryptoData);

    const std::uint8_t short_bytes[] = {0, 1, 2};
    tovi::ByteStream short_in(short_bytes);
    auto s = Signature::from_bin(short_in);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(tovi::full_error_message(s.error()),
              "stream error: stream ended, tried to read 65 byte(s) but only 2 available");
}

TEST(CryptoData, WebAuthnIsNotImplemented) {
    EXPECT_EQ(fatal_message([] { (void)PublicKey::make("PUB_WA_abc"); }), "not implemented");
    EXPECT_EQ(fatal_message([] { (void)PrivateKey::make("PVT_WA_abc"); }), "not implemented");
    EXPECT_EQ(fatal_message([] { (void)Signature::make("SIG_WA_"); }), "not implemented");

    // Key type 2 decodes from binary, but has no text form.
    std::vector<std::uint8_t> bytes(34, 0x02);
    tovi::ByteStream in(bytes);
    auto key = PublicKey::from_bin(in);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->key_type(), KeyType::WebAuthn);
    EXPECT_EQ(fatal_message([&] { (void)key->to_string(); }), "not implemented: unsupported key type: WebAuthn");
}

}  // namespace
