// Keys and signatures from an independent implementation of the chain's formats.
#include <simdjson.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "secp256k1_check.hpp"
#include "tovi/crypto.hpp"

namespace t = tovi::testing;

namespace {

// Each case as a map from field name to its string value.
using Case = std::vector<std::pair<std::string, std::string>>;

// Returns an empty list when the file cannot be parsed or has no "cases" array, so the exact size
// checks in the tests catch a missing or broken file. Only string-valued fields are kept; any
// other value is dropped without notice.
std::vector<Case> load_cases(const std::string& file) {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    std::vector<Case> cases;
    if (parser.load(std::string(TOVI_TEST_DATA) + "/vectors/" + file).get(doc) != simdjson::SUCCESS) return cases;
    simdjson::dom::array items;
    if (doc["cases"].get(items) != simdjson::SUCCESS) return cases;
    for (simdjson::dom::object item : items) {
        Case c;
        for (auto field : item) {
            std::string_view value;
            if (field.value.get(value) == simdjson::SUCCESS) c.emplace_back(std::string(field.key), std::string(value));
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// Linear search that returns the first field with that name, or nullptr when it is absent. The
// tests dereference required fields directly and check only the optional ones ("wif",
// "legacy_public") for null.
const std::string* field(const Case& c, std::string_view name) {
    for (auto& [k, v] : c)
        if (k == name) return &v;
    return nullptr;
}

// Serializes through to_bin into a fresh buffer, so binary forms are compared as hex text against
// the vectors.
template <class T>
std::string bin_hex(const T& value) {
    tovi::Bytes out;
    value.to_bin(out);
    return out.to_hex();
}

// Parses text, checks the binary form and that both forms lead back to the value.
template <class T>
std::optional<T> check_forms(const std::string& text, const std::string& hex, const std::string& printed) {
    SCOPED_TRACE(text);
    // On a parse failure this records a non-fatal failure with the whole error chain and returns
    // nullopt, which the caller's ASSERT turns into a stop.
    auto value = T::make(text);
    if (!value) {
        ADD_FAILURE() << tovi::full_error_message(value.error());
        return std::nullopt;
    }
    EXPECT_EQ(value->to_string(), printed);
    EXPECT_EQ(bin_hex(*value), hex);
    // Decodes from the vector's hex rather than from our own output, so decoding is checked even
    // when encoding is wrong.
    auto bytes = tovi::Bytes::from_hex(hex);
    tovi::ByteStream in(bytes->span());
    auto back = T::from_bin(in);
    EXPECT_TRUE(back.has_value());
    if (back) {
        EXPECT_EQ(*back, *value);
    }
    // The value is returned even when the comparisons above failed, so the caller's later checks
    // still run.
    return *value;
}

TEST(CryptoVectors, Keys) {
    const auto cases = load_cases("keys.json");
    ASSERT_EQ(cases.size(), 27u);
    for (const auto& c : cases) {
        const std::string& priv = *field(c, "private");
        const std::string& pub = *field(c, "public");
        // The printed form must equal the input text, so every vector is already in canonical
        // text.
        auto key = check_forms<tovi::PrivateKey>(priv, *field(c, "private_hex"), priv);
        auto pub_key = check_forms<tovi::PublicKey>(pub, *field(c, "public_hex"), pub);
        ASSERT_TRUE(key && pub_key);
        // "K1" vectors must parse as K1 keys, and any other type must not.
        EXPECT_EQ(*field(c, "type") == "K1", key->key_type() == tovi::KeyType::K1);
        // An alternative text form must give the same binary and print as the canonical private
        // text.
        if (auto* wif = field(c, "wif")) check_forms<tovi::PrivateKey>(*wif, *field(c, "private_hex"), priv);
        if (auto* legacy = field(c, "legacy_public")) check_forms<tovi::PublicKey>(*legacy, *field(c, "public_hex"), pub);
        if (key->key_type() == tovi::KeyType::K1) {
            // For K1 keys the public key is derived by the separate secp256k1 helper and compared
            // as raw data.
            EXPECT_EQ(t::public_key_of(key->data()), pub_key->data()) << priv;
        }
    }
}

TEST(CryptoVectors, Signatures) {
    const auto cases = load_cases("signatures.json");
    ASSERT_EQ(cases.size(), 28u);
    for (const auto& c : cases) {
        const std::string& text = *field(c, "signature");
        SCOPED_TRACE(text);
        auto sig = check_forms<tovi::Signature>(text, *field(c, "signature_hex"), text);
        ASSERT_TRUE(sig);
        EXPECT_TRUE(t::is_canonical(sig->data()));
        auto pub = tovi::PublicKey::make(*field(c, "public"));
        ASSERT_TRUE(pub.has_value());
        std::array<std::uint8_t, 32> digest;
        ASSERT_TRUE(tovi::decode_hex_fixed(*field(c, "digest"), digest).has_value());
        // Recovering the signer from the vector's signature must give the vector's public key.
        EXPECT_EQ(t::recover(sig->data(), digest), pub->data());

        // Our own signature over the digest has other bytes but the same signer.
        auto key = tovi::PrivateKey::make(*field(c, "private"));
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(t::recover(key->sign_digest(digest).data(), digest), pub->data());
    }
}

}  // namespace
