/*
 * Tests for public keys, private keys and signatures: parsing text with make, printing with
 * to_string, and the binary form written by to_bin and read back by from_bin. Each value must
 * survive both round trips, and legacy texts must parse as K1. Every parse failure must give an
 * exact message, and overlong texts must be refused before decoding. A group of tests checks that
 * private key characters never reach error texts or captured log events, and that a private key's
 * bytes are zeroed when it is destroyed. Most helpers sit in an anonymous namespace and are driven
 * by several tests.
 */
#include "tovi/crypto.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

#include <new>
#include <random>

#include "log_capture.hpp"
#include "tovi/abi/abi.hpp"
#include "tovi/abi/serializer.hpp"
#include "tovi/abi/value.hpp"
#include "tovi/error.hpp"

using tovi::KeyType;
using tovi::PrivateKey;
using tovi::PublicKey;
using tovi::Signature;

using tovi::testing::fatal_message;

namespace {

// Returns "parsed" on success and the full chained error message otherwise, so tests can compare
// one string. Its signature matches the function pointer stored in the length-limit cases below.
template <class T>
std::string parse_error(std::string_view text) {
    // make returns an expected-like result, so has_value and error decide which string is
    // returned.
    auto r = T::make(text);
    if (r.has_value()) return "parsed";
    return tovi::full_error_message(r.error());
}

// Fills a value's fixed-size byte array from the generator, keeping only the low byte of each
// 32-bit output.
template <class T>
T random_value(KeyType type, std::mt19937& rng) {
    typename T::Data data;
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    data[0] = 0;  // a leading zero byte takes the '1' path of base58
    return T(type, data);
}

template <class T>
void check_round_trips(std::string_view prefix) {
    // A fixed seed gives the same values on every run, so a failing text shown by SCOPED_TRACE can
    // be reproduced.
    std::mt19937 rng(7);
    for (KeyType type : {KeyType::K1, KeyType::R1}) {
        for (int i = 0; i < 3; ++i) {
            const T value = random_value<T>(type, rng);
            const std::string text = value.to_string();
            SCOPED_TRACE(text);
            // The first seven characters are the prefix, an underscore, the two-letter type code
            // and another underscore, e.g. "PUB_K1_" or "SIG_R1_".
            EXPECT_EQ(text.substr(0, 7), std::string(prefix) + "_" + std::string(tovi::key_type_code(type)) + "_");
            auto parsed = T::make(text);
            ASSERT_TRUE(parsed.has_value()) << tovi::full_error_message(parsed.error());
            EXPECT_EQ(*parsed, value);
            EXPECT_EQ(value.to_json(), tovi::JsonValue(text));

            tovi::Bytes bin;
            value.to_bin(bin);
            // The binary form is one type byte followed by exactly T::size data bytes, with no
            // length prefix.
            ASSERT_EQ(bin.size(), 1 + T::size);
            EXPECT_EQ(bin.data()[0], static_cast<std::uint8_t>(type));
            tovi::ByteStream in(bin.span());
            auto back = T::from_bin(in);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(*back, value);
            // Nothing may be left in the stream, so from_bin consumes exactly what to_bin wrote.
            EXPECT_EQ(in.remaining(), 0u);
        }
    }
}

// Both forms of WebAuthn values, with parts of several sizes (an empty one, one whose
// length takes two LEB128 bytes), printed, parsed and decoded back.
template <class T, class Info>
void check_webauthn_round_trips(const std::vector<Info>& infos) {
    // A different fixed seed from the plain round trips, so the two helpers draw different data.
    std::mt19937 rng(9);
    for (const Info& info : infos) {
        typename T::Data data;
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        const T value = T::webauthn(data, info);
        const std::string text = value.to_string();
        SCOPED_TRACE(text.substr(0, 60));
        // WebAuthn texts carry "WA" in place of a curve code, so for "PUB" and "SIG" the prefix is
        // again seven characters.
        EXPECT_EQ(text.substr(0, 7), std::string(T::prefix) + "_WA_");
        auto parsed = T::make(text);
        ASSERT_TRUE(parsed.has_value()) << tovi::full_error_message(parsed.error());
        EXPECT_EQ(*parsed, value);
        ASSERT_NE(parsed->webauthn_info(), nullptr);
        EXPECT_EQ(*parsed->webauthn_info(), info);

        tovi::Bytes bin;
        value.to_bin(bin);
        // Type byte 2 marks WebAuthn data; PrivateKeysHaveNoWebAuthnType shows the same byte is
        // refused for private keys.
        EXPECT_EQ(bin.data()[0], 2);
        tovi::Bytes payload;
        value.write_payload(payload);
        // The payload is everything after the type byte, so its size plus one must equal the whole
        // binary form.
        EXPECT_EQ(bin.size(), 1 + payload.size());
        tovi::ByteStream in(bin.span());
        auto back = T::from_bin(in);
        ASSERT_TRUE(back.has_value()) << tovi::full_error_message(back.error());
        EXPECT_EQ(*back, value);
        EXPECT_EQ(in.remaining(), 0u);
    }
}

// The plain helper runs for all three types, with K1 and R1 each; the WebAuthn helper runs only
// for keys and signatures.
TEST(CryptoData, TextAndBinaryFormsRoundTrip) {
    check_round_trips<PublicKey>("PUB");
    check_round_trips<PrivateKey>("PVT");
    check_round_trips<Signature>("SIG");
    // The last key info has user presence 0xff and an rpid with an embedded NUL. The length
    // argument 3 keeps that NUL, which the plain C-string constructor would cut off.
    check_webauthn_round_trips<PublicKey>(std::vector<tovi::WebAuthnKeyInfo>{
        {0, ""}, {1, "example.com"}, {2, std::string(200, 'r')}, {0xff, std::string("\xff\0r", 3)}});
    // The signature infos cover empty authenticator data with an empty JSON text, 37 bytes of
    // authenticator data, and long parts of 300 and 1000 bytes.
    check_webauthn_round_trips<Signature>(std::vector<tovi::WebAuthnSignatureInfo>{
        {{}, ""}, {std::vector<std::uint8_t>(37, 5), R"({"type":"webauthn.get"})"},
        {std::vector<std::uint8_t>(300, 1), std::string(1000, 'j')}});
}

// The legacy "EOS" text and the printed "PUB_K1_" text share the same body characters, but their
// last characters differ because the two forms use different checksums.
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
    // A valid current-form public key, cut up below to place bad characters at known positions.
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
        // An empty expected message marks a case whose hash values are not pinned, so only the
        // message's start is checked.
        if (c.message.empty())
            EXPECT_TRUE(parse_error<PublicKey>(c.text).starts_with("Hashes don't match: actual: "));
        else
            EXPECT_EQ(parse_error<PublicKey>(c.text), c.message);
    }

    // Unlike public keys, a text with no recognised prefix is decoded as the bare legacy private
    // form, so an empty text reaches the base58 length check.
    const Case private_cases[] = {
        {"", "not crypto data: Invalid length for decoded base58 crypto data, needs to be at least 5, is 0"},
        {"PVT_X", "not crypto data: PVT_X"},
        {pub, "not crypto data: PUB_K1_..."},
        {"PVT_WA_" + pub.substr(7), "not supported: there are no WebAuthn private keys"},
        {"5HpHagT65TZzG1PH3CSu63k8DbpvD8s5ip4nEB3kEsreAiK7XiF",
         "Hashes don't match: actual: a85aa87e - expected: 00000000"},
        // WIF with the compression flag: 33 bytes after the version byte.
        {"KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn",
         "wrong size for private key, needs to be 32 but is: 33"},
        {"PVT_K1_" + pub.substr(7), "wrong size for private key, needs to be 32 but is: 33"},
        {"5HpHagT65TZzG1PH3CSu63k8DbpvD8s5ip4nEB3kEsreAnchuD0",
         "error while decoding base58 data: provided string contained invalid character '0' at byte 50"},
    };
    // Each private key case must match its whole message, including the one that elides a public
    // key's body to "PUB_K1_...".
    for (const auto& c : private_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_error<PrivateKey>(c.text), c.message);
    }

    // Signatures do not accept the legacy "EOS" form, so such a text is refused as not crypto
    // data.
    const Case signature_cases[] = {
        {"SIG_abc", "not crypto data: SIG_abc"},
        // What may be a key is not shown (runs of 4 or more base58 characters).
        {"EOS" + pub.substr(7), "not crypto data: EO..."},
        {"SIG_K1", "not crypto data: SIG_K1"},
        {"SIG_K1_" + pub.substr(7), "wrong size for signature, needs to be 65 but is: 33"},
    };
    for (const auto& c : signature_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_error<Signature>(c.text), c.message);
    }
}

// Besides the message, the error exposes its kind and the actual and expected hashes as separate
// hex strings.
TEST(CryptoData, ErrorFieldsAreSet) {
    auto e = PublicKey::make("PUB_K1_5p78kHbL33Rn3JWkTWRE2B9uz6gy4r1KbfAKLNQGE3ovLY8E9N").error();
    EXPECT_EQ(e.kind, tovi::InvalidCryptoData::Kind::InvalidHash);
    EXPECT_EQ(e.hash, "c89ed9e0");
    EXPECT_EQ(e.expected, "c89ed9e1");

    // The same error variable is reused; assignment replaces every field checked above.
    e = PublicKey::make("PUB_K1_0").error();
    ASSERT_EQ(e.kind, tovi::InvalidCryptoData::Kind::Base58Error);
    // cause() returns the wrapped lower-level error, and the dynamic_cast confirms it is the
    // base58 error with the index and character of the bad input.
    auto* source = dynamic_cast<const tovi::Base58Error*>(e.cause());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->index, 0u);
    EXPECT_EQ(source->character, '0');
}

TEST(CryptoData, BinaryFormRejectsUnknownKeyTypeAndShortInput) {
    // 34 bytes are one type byte and 33 data bytes, so only the type index 3 is wrong, not the
    // length.
    std::vector<std::uint8_t> bytes(34, 0x11);
    bytes[0] = 3;
    tovi::ByteStream in(bytes);
    auto r = PublicKey::from_bin(in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(tovi::full_error_message(r.error()), "invalid crypto data: invalid key type index: 3");
    EXPECT_EQ(r.error().kind, tovi::SerializeError::Kind::InvalidCryptoData);

    // The first byte 0 is read as the type, leaving 2 bytes where a signature needs 65, as the
    // expected message states.
    const std::uint8_t short_bytes[] = {0, 1, 2};
    tovi::ByteStream short_in(short_bytes);
    auto s = Signature::from_bin(short_in);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(tovi::full_error_message(s.error()),
              "stream error: stream ended, tried to read 65 byte(s) but only 2 available");
}

TEST(CryptoData, PrivateKeysHaveNoWebAuthnType) {
    // Type byte 2 followed by 32 data bytes would be long enough for a private key, so the refusal
    // comes from the type alone.
    std::vector<std::uint8_t> bytes(33, 0x02);
    tovi::ByteStream in(bytes);
    auto key = PrivateKey::from_bin(in);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(tovi::full_error_message(key.error()), "invalid crypto data: invalid key type index: 2");
}

// Texts and bytes written by an independent implementation: a P-256 point with user
// presence 1 and relying party "example.com"; an R1 signature with 37 bytes of
// authenticator data and a client JSON text.
TEST(CryptoData, WebAuthnKeysAndSignaturesAsTheChainWritesThem) {
    const std::string key_text = "PUB_WA_3jFc2NHqgCHfa4df33kBbqzair5C41fuWbYb9sKeQAsPcheNdmmcJMQAPAbSFQSs6xTM";
    const std::string key_hex =
        "0203d169973e53a57519a5244973a16d926eab7889e9df554e330c21c3effa2c6c07010b6578616d706c652e636f6d";
    auto key = PublicKey::make(key_text);
    ASSERT_TRUE(key.has_value()) << tovi::full_error_message(key.error());
    EXPECT_EQ(key->key_type(), KeyType::WebAuthn);
    // The key's data is the 33-byte point: hex characters 2 to 67 of the binary form, after the
    // one-byte type tag.
    EXPECT_EQ(tovi::to_hex(key->data()), key_hex.substr(2, 66));
    ASSERT_NE(key->webauthn_info(), nullptr);
    EXPECT_EQ(key->webauthn_info()->user_presence, 1);
    EXPECT_EQ(key->webauthn_info()->rpid, "example.com");
    // Printing again must give back the same text character for character, not just an equal
    // value.
    EXPECT_EQ(key->to_string(), key_text);
    tovi::Bytes bin;
    key->to_bin(bin);
    EXPECT_EQ(bin.to_hex(), key_hex);

    const std::string sig_text =
        "SIG_WA_GkUkVg7iKRo8xUftEQSUo4gmZyn2wASH9Y49DAwiroFYPzJnoMDiFk6ib4WdxS6UPfnVjwzVRuMLCD4SZVPwQrxV2nHqLS8sVgpbWx3Tc"
        "4rNpweSEEjz8V9Hnmc5VVzGFgzB9NpYZaMW5eFgLG2bX4XD3zVr4cpaWxJWfnbacdL4t4NVJMCJzVZVZLddXoLf2dnnTaQBf2YXiHDJnLvd354D"
        "WVuHfsDT9V2ngC2FaMSyeJkiZkHeUCa";
    const std::string sig_hex =
        "0220e9a406d3f94f42502846c6ff6d246e4e3552a293f8675269293f5a203071f5bc68d631dac3528a6acf1b1eb818ce0a0f6f4ab5ac71ea"
        "7890ddf250e7f35146c22549960de5880e8c687434170f6476605b8fe4aeb9a28632c7995cf3ba831d97630500000001497b2274797065"
        "223a22776562617574686e2e676574222c226368616c6c656e6765223a2241414141222c226f726967696e223a2268747470733a2f2f65"
        "78616d706c652e636f6d227d";
    auto sig = Signature::make(sig_text);
    ASSERT_TRUE(sig.has_value()) << tovi::full_error_message(sig.error());
    ASSERT_NE(sig->webauthn_info(), nullptr);
    EXPECT_EQ(sig->webauthn_info()->auth_data.size(), 37u);
    EXPECT_EQ(sig->webauthn_info()->client_json, R"({"type":"webauthn.get","challenge":"AAAA","origin":"https://example.com"})");
    EXPECT_EQ(sig->to_string(), sig_text);
    tovi::Bytes sig_bin;
    sig->to_bin(sig_bin);
    EXPECT_EQ(sig_bin.to_hex(), sig_hex);
    tovi::ByteStream in(sig_bin.span());
    auto decoded = Signature::from_bin(in);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, *sig);
    // A plain R1 signature with the same 65 data bytes is not equal, so equality also covers the
    // type and the WebAuthn info.
    EXPECT_NE(*decoded, Signature(KeyType::R1, sig->data()));
}

TEST(CryptoData, MalformedWebAuthnDataIsAnErrorNotAFatal) {
    // Decodes hex into a byte stream and returns either "parsed" or the full error from
    // PublicKey::from_bin.
    auto binary_error = [](const std::string& hex) {
        auto bytes = tovi::Bytes::from_hex(hex);
        tovi::ByteStream in(bytes->span());
        auto r = PublicKey::from_bin(in);
        return r ? std::string("parsed") : tovi::full_error_message(r.error());
    };
    // A 33-byte point: tag byte 02 followed by 64 hex ones.
    const std::string point = "02" + std::string(64, '1');
    // The WebAuthn tag and the point with nothing after them: the user presence byte is missing.
    EXPECT_EQ(binary_error("02" + point), "stream error: stream ended, tried to read 1 byte(s) but only 0 available");
    // User presence 01, then an rpid length of 5 with only three bytes behind it.
    EXPECT_EQ(binary_error("02" + point + "01" + "05616263"),
              "stream error: stream ended, tried to read 5 byte(s) but only 3 available");
    // A length beyond the bound is refused before its bytes are looked for.
    EXPECT_EQ(binary_error("02" + point + "01" + "ffff03"),
              "invalid crypto data: wrong size for public key, WebAuthn data needs to be at most 4096 bytes but is: "
              "65572");

    // In text, the payload must be exactly one key.
    auto payload_text = [](const std::string& hex) {
        // key_data_to_string encodes raw bytes under the "WA" code without checking their
        // structure, so malformed payloads can be built as text.
        auto bytes = tovi::Bytes::from_hex(hex);
        return "PUB_" + tovi::key_data_to_string(bytes->span(), "WA");
    };
    // 33 point bytes, presence 01, an empty rpid (length 00) and one extra byte make 36 bytes with
    // one left over.
    EXPECT_EQ(parse_error<PublicKey>(payload_text(point + "01" + "00" + "aa")),
              "invalid WebAuthn public key data of 36 bytes: 1 bytes left over");
    // The point alone is 33 bytes, so reading the presence byte fails.
    EXPECT_EQ(parse_error<PublicKey>(payload_text(point)),
              "invalid WebAuthn public key data of 33 bytes: stream ended, tried to read 1 byte(s) but only 0 available");
    // 4100 zero bytes are over the 4096-byte WebAuthn bound, so the size check fails before any
    // structure is read.
    EXPECT_EQ(parse_error<Signature>("SIG_" + tovi::key_data_to_string(std::vector<std::uint8_t>(4100), "WA")),
              "wrong size for signature, WebAuthn data needs to be at most 4096 bytes but is: 4100");
}

// Texts beyond the longest valid one of their form are refused before any decoding
// (which takes time quadratic in the length): the limit is named, and a text of the
// limit's length still gets to the decoder.
TEST(CryptoData, TextsLongerThanTheirFormAreRefusedBeforeDecoding) {
    // Each case pairs a text prefix with the longest valid text length for that form, the kind
    // named in the message and the parser to call.
    struct Case {
        std::string prefix;
        std::size_t max;
        std::string kind;
        std::string (*parse)(std::string_view);
    };
    // The 7 covers the "PUB_WA_" or "SIG_WA_" prefix; the rest is the longest base58 text for the
    // largest WebAuthn payload.
    const std::size_t wa = 7 + tovi::base58_max_length(tovi::max_webauthn_size + 4);
    // Fixed limits follow the same pattern, e.g. 58 = 7 + base58_max_length(37) = 7 + 51, and 102
    // = 7 + 95.
    const Case cases[] = {
        {"EOS", 54, "public key", parse_error<PublicKey>},  {"PUB_K1_", 58, "public key", parse_error<PublicKey>},
        {"PUB_R1_", 58, "public key", parse_error<PublicKey>}, {"PUB_WA_", wa, "public key", parse_error<PublicKey>},
        {"", 52, "private key", parse_error<PrivateKey>},     {"PVT_R1_", 57, "private key", parse_error<PrivateKey>},
        {"SIG_K1_", 102, "signature", parse_error<Signature>}, {"SIG_WA_", wa, "signature", parse_error<Signature>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        // Pads with 'z' to exactly c.max characters, e.g. "PUB_K1_" plus 51 'z' for 58. That text
        // must reach the decoder and fail some other way.
        const std::string at_limit = c.prefix + std::string(c.max - c.prefix.size(), 'z');
        EXPECT_FALSE(c.parse(at_limit).starts_with("text too long")) << c.parse(at_limit);
        // One character more must be refused with a message naming both the actual and the allowed
        // length.
        EXPECT_EQ(c.parse(at_limit + "z"), "text too long for a " + c.kind + ": " + std::to_string(c.max + 1) +
                                               " characters, the longest valid one of its form has " +
                                               std::to_string(c.max));
    }
    // A million-character text must give the length message, which only holds if the length check
    // comes before the decoding.
    EXPECT_EQ(parse_error<PublicKey>("EOS" + std::string(1'000'000, 'z')),
              "text too long for a public key: 1000003 characters, the longest valid one of its form has 54");
    // Worked values of base58_max_length that the limits above depend on: 36 bytes take at most 50
    // characters, 37 take 51, 69 take 95.
    EXPECT_EQ(tovi::base58_max_length(36), 50u);
    EXPECT_EQ(tovi::base58_max_length(37), 51u);
    EXPECT_EQ(tovi::base58_max_length(69), 95u);
}

// A mistyped private key, or one given where a public key or a signature belongs: the
// messages show at most the "PVT_K1_" prefix, never the key's characters.
TEST(CryptoData, NoErrorTextShowsPrivateKeyCharacters) {
    const std::string wif = "5KQwrPbwdL6PhXujxW37FSSQZ1JiwsST4cqQzDeyXtP79zkvFD3";
    // Assumes the wif text parses; to_string then gives the same key in the "PVT_K1_" form.
    const std::string pvt = PrivateKey::make(wif)->to_string();
    // The wif text has no prefix, so the whole text is its body.
    const std::string wif_body = wif;
    const std::string pvt_body = pvt.substr(7);
    // Mistyped variants: surrounding spaces, a wrong or lower-case type code or prefix, the body
    // under public or signature prefixes, doubled, truncated or with a bad character.
    std::vector<std::string> inputs = {
        wif, pvt, " " + wif, wif + " ", " " + pvt, "PVT_K2_" + pvt_body, "PVT_k1_" + pvt_body, "pvt_K1_" + pvt_body,
        "PUB_K1_" + pvt_body, "SIG_K1_" + pvt_body, "EOS" + wif_body, "x_" + wif, pvt + pvt_body,
        pvt.substr(0, pvt.size() - 1), wif.substr(0, wif.size() - 1) + "2", pvt.substr(0, 20) + "0" + pvt.substr(21)};
    for (const std::string& text : inputs) {
        SCOPED_TRACE(text);
        // Every input is parsed as each of the three types, since a private key may be pasted
        // where any of them is expected.
        for (const std::string& message : {parse_error<PrivateKey>(text), parse_error<PublicKey>(text),
                                           parse_error<Signature>(text)}) {
            // Any 6-character window of either body found in a message fails the test, so even
            // partial leaks are caught.
            for (const std::string* body : {&wif_body, &pvt_body})
                for (std::size_t i = 0; i + 6 <= body->size(); ++i)
                    ASSERT_EQ(message.find(body->substr(i, 6)), std::string::npos) << message;
        }
    }
    // When nothing recognisable precedes the body, the whole text is replaced by "...".
    EXPECT_EQ(parse_error<PublicKey>(wif), "not crypto data: ...");
    // The leading space is echoed along with the "PVT_K1_" prefix, but nothing after it.
    EXPECT_EQ(parse_error<Signature>(" " + pvt), "not crypto data:  PVT_K1_...");
    EXPECT_EQ(parse_error<PrivateKey>("PVT_K2_" + pvt_body), "not crypto data: PVT_K2_...");
}

// Whether a text holds 6 or more consecutive characters of any of the key texts.
bool shows_key(const std::string& text, std::initializer_list<std::string_view> keys) {
    // Slides a 6-character window over each key; a key shorter than 6 characters can never match.
    for (std::string_view key : keys)
        for (std::size_t i = 0; i + 6 <= key.size(); ++i)
            if (text.find(key.substr(i, 6)) != std::string::npos) return true;
    return false;
}

// Private keys that pass through the ABI engine, valid or mistyped, appear in no log
// event and no error text beyond their prefix.
TEST(CryptoData, PrivateKeysStayOutOfLogsAndValueErrors) {
    const std::string wif = "5KQwrPbwdL6PhXujxW37FSSQZ1JiwsST4cqQzDeyXtP79zkvFD3";
    const std::string pvt = PrivateKey::make(wif)->to_string();
    // Replaces character 30 with '0', which base58 rejects, matching "at byte 30" in the expected
    // message.
    const std::string typo = wif.substr(0, 30) + "0" + wif.substr(31);
    const std::string body = pvt.substr(7);
    // A one-struct ABI whose only field has type private_key, so encoding and decoding pass the
    // key through the ABI engine.
    auto abi = tovi::ABI::from_str(R"({"version":"eosio::abi/1.1","structs":[
        {"name":"holder","base":"","fields":[{"name":"k","type":"private_key"}]}]})");
    ASSERT_TRUE(abi.has_value()) << tovi::full_error_message(abi.error());

    // Captures events and spans at Trace level, so even the most detailed logging is checked.
    tovi::testing::ScopedCapture capture(tovi::log::Level::Trace);
    std::vector<std::string> texts;
    tovi::Bytes packed;
    ASSERT_TRUE(tovi::encode_json(*abi, "holder", tovi::testing::parse(R"({"k":")" + wif + R"("})"), packed));
    tovi::ByteStream in(packed.span());
    // Decoding reads the 32 key bytes from the stream, which makes the byte stream log the read
    // checked below.
    auto decoded = tovi::decode_json(*abi, in, "holder");
    ASSERT_TRUE(decoded.has_value());
    tovi::Bytes ignored;
    auto bad = tovi::encode_json(*abi, "holder", tovi::testing::parse(R"({"k":")" + typo + R"("})"), ignored);
    ASSERT_FALSE(bad.has_value());
    texts.push_back(tovi::full_error_message(bad.error()));
    EXPECT_EQ(texts.back(),
              "cannot convert variant to AntelopeValue: \"...0...\": invalid crypto data: error while decoding base58 "
              "data: provided string contained invalid character '0' at byte 30");
    // The result of from_str is discarded; only the logging it causes matters. from_json_value's
    // error text, when there is one, is collected too.
    for (const std::string& text : {wif, typo, pvt}) {
        (void)tovi::AntelopeValue::from_str(tovi::AntelopeType::PrivateKey, text);
        auto r = tovi::AntelopeValue::from_json_value(tovi::AntelopeType::PrivateKey, tovi::JsonValue(text));
        if (!r) texts.push_back(tovi::full_error_message(r.error()));
    }
    // The events about the key's own value (whole structs are logged as they are).
    for (const auto* list : {&capture.listener->events, &capture.listener->spans})
        for (const auto& e : *list)
            if (e.field("typename") == "private_key" || e.field("message").find("`private_key`") != std::string::npos ||
                e.target == "tovi::bytestream")
                for (const auto& [name, value] : e.fields) texts.push_back(name + "=" + value);
    // Requires enough collected texts that the leak check below cannot pass vacuously.
    ASSERT_GT(texts.size(), 10u);
    bool secret_read = false;
    for (const std::string& text : texts) {
        EXPECT_FALSE(shows_key(text, {wif, typo, body})) << text;
        // Confirms the byte read was logged with its hex replaced by a placeholder, so the absence
        // of key characters is not just missing logging.
        secret_read = secret_read || text == "message=read 32 bytes - hex: (secret, not shown)";
    }
    EXPECT_TRUE(secret_read);
}

TEST(CryptoData, PrivateKeyBytesAreWipedWhenReleased) {
    // Raw storage outlives the key object, so the bytes left by its destructor can still be read.
    alignas(PrivateKey) unsigned char storage[sizeof(PrivateKey)];
    PrivateKey::Data secret;
    secret.fill(0xa5);
    auto* key = new (storage) PrivateKey(KeyType::K1, secret);
    // Offset of the key's data within the object, found through the object's own data pointer.
    const auto offset = reinterpret_cast<const unsigned char*>(key->data().data()) - storage;
    key->~PrivateKey();
    // Every one of the data bytes, which were filled with 0xa5, must be zero after destruction.
    for (std::size_t i = 0; i < secret.size(); ++i) ASSERT_EQ(storage[offset + i], 0) << i;
}

TEST(CryptoData, PrivateKeysCompareByValue) {
    // a is all zeros and b differs only in its last byte.
    PrivateKey::Data a{}, b{};
    b[31] = 1;
    EXPECT_EQ(PrivateKey(KeyType::K1, a), PrivateKey(KeyType::K1, a));
    EXPECT_NE(PrivateKey(KeyType::K1, a), PrivateKey(KeyType::K1, b));
    // Equal bytes under different key types still compare unequal.
    EXPECT_NE(PrivateKey(KeyType::K1, a), PrivateKey(KeyType::R1, a));
}

}  // namespace
