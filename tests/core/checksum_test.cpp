/*
 * Tests the fixed-size hash types and the 128-bit float wrapper as hex and binary. It covers hex
 * parsing of each size with its exact error texts, and checks that the binary form is the raw
 * bytes with no length prefix, including a short read. It also covers how Float128 reads JSON
 * values. Float128 accepts only hex strings, with or without a lowercase "0x" prefix. Other JSON
 * kinds give a returned conversion error, while native numbers and decimal text end in a fatal
 * error instead.
 */
#include "tovi/checksum.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

#include <string>

#include "tovi/float128.hpp"

using tovi::JsonValue;

using tovi::testing::error_text;
using tovi::testing::fatal_message;

TEST(Checksum, HexTextOfEachSize) {
    // There are 64 digits in mixed case for 32 bytes. bytes()[0] comes from the first pair "01"
    // and bytes()[31] from the last pair "89". to_hex prints lowercase, so the round trip is not
    // the same text.
    const std::string hex256 = "0123456789ABCDEFabcdef0123456789abcdef0123456789abcdef0123456789";
    auto c = tovi::Checksum256::from_hex(hex256);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->bytes()[0], 0x01);
    EXPECT_EQ(c->bytes()[31], 0x89);
    EXPECT_EQ(c->to_hex(), "0123456789abcdefabcdef0123456789abcdef0123456789abcdef0123456789");
    EXPECT_EQ(c->to_json(), JsonValue(c->to_hex()));

    // 40 digits make 20 bytes and 128 digits make 64 bytes, and each size accepts only its own
    // length.
    EXPECT_TRUE(tovi::Checksum160::from_hex(std::string(40, 'f')).has_value());
    EXPECT_TRUE(tovi::Checksum512::from_hex(std::string(128, '0')).has_value());

    struct Case {
        std::string text;
        const char* message;
    };
    for (const auto& c : {
             // The odd-digit check runs before the length check: 63 digits give the odd-digit
             // message, while 62, 66 and 0 give the length message.
             Case{std::string(62, 'a'), "Invalid string length"},
             Case{std::string(66, 'a'), "Invalid string length"},
             Case{std::string(63, 'a'), "Odd number of digits"},
             Case{"", "Invalid string length"},
             Case{std::string(10, '0') + "g" + std::string(53, '0'), "Invalid character 'g' at position 10"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_text(tovi::Checksum256::from_hex(c.text)), c.message);
    }
    // 64 digits are the right length for Checksum256 but not for Checksum160.
    EXPECT_EQ(error_text(tovi::Checksum160::from_hex(std::string(64, '0'))), "Invalid string length");
}

TEST(Checksum, BinaryFormIsTheRawBytes) {
    auto c = *tovi::Checksum160::from_hex("000102030405060708090a0b0c0d0e0f10111213");
    tovi::Bytes out;
    c.to_bin(out);
    EXPECT_EQ(out.to_hex(), "000102030405060708090a0b0c0d0e0f10111213");
    tovi::ByteStream in(out.span());
    auto back = tovi::Checksum160::from_bin(in);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c);
    EXPECT_EQ(in.remaining(), 0u);

    // Only 3 of the 20 needed bytes are available. The failed read leaves the stream position at
    // 0, so a failure consumes nothing.
    tovi::ByteStream short_in(std::span(out.data(), 3));
    EXPECT_EQ(error_text(tovi::Checksum160::from_bin(short_in)),
              "stream error: stream ended, tried to read 20 byte(s) but only 3 available");
    EXPECT_EQ(short_in.position(), 0u);
}

TEST(Float128, FromJsonString) {
    auto zero = tovi::Float128::from_json_value(JsonValue("00000000000000000000000000000000"));
    ASSERT_TRUE(zero.has_value());
    // Thirty-two zero digits equal a default-constructed Float128.
    EXPECT_EQ(*zero, tovi::Float128{});

    auto f = tovi::Float128::from_json_value(JsonValue("000102030405060708090A0B0C0D0E0F"));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->bytes()[15], 0x0f);
    EXPECT_EQ(f->to_hex(), "000102030405060708090a0b0c0d0e0f");
    auto prefixed = tovi::Float128::from_json_value(JsonValue("0x000102030405060708090a0b0c0d0e0f"));
    ASSERT_TRUE(prefixed.has_value());
    EXPECT_EQ(*prefixed, *f);
    tovi::Bytes out;
    f->to_bin(out);
    EXPECT_EQ(out.to_hex(), "000102030405060708090a0b0c0d0e0f");
    tovi::ByteStream in(out.span());
    auto back = tovi::Float128::from_bin(in);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, *f);

    struct Case {
        JsonValue value;
        const char* message;
    };
    // Positions count the prefix, so in "0x0g..." the 'g' is at index 3. An uppercase "0X" is not
    // taken as a prefix, so its 'X' is reported as an invalid character at position 1. "0x" alone
    // is a length error, not an empty value.
    const Case cases[] = {
        {JsonValue("000"), "invalid hex representation: Odd number of digits"},
        {JsonValue("0000"), "invalid hex representation: Invalid string length"},
        {JsonValue("0g000000000000000000000000000000"), "invalid hex representation: Invalid character 'g' at position 1"},
        // The node's own form, "0x" and 32 digits, is read too; positions count the prefix.
        {JsonValue("0x0g000000000000000000000000000000"), "invalid hex representation: Invalid character 'g' at position 3"},
        {JsonValue("0x0000"), "invalid hex representation: Invalid string length"},
        {JsonValue("0x0000000000000000000000000000000"), "invalid hex representation: Odd number of digits"},
        {JsonValue("0X000102030405060708090a0b0c0d0e0f"), "invalid hex representation: Invalid character 'X' at position 1"},
        {JsonValue("0x"), "invalid hex representation: Invalid string length"},
        {JsonValue(nullptr), "cannot convert given variant null to type \"f128\""},
        {JsonValue(true), "cannot convert given variant true to type \"f128\""},
        {JsonValue(tovi::JsonArray{}), "cannot convert given variant [] to type \"f128\""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto r = tovi::Float128::from_json_value(c.value);
        EXPECT_EQ(error_text(r), c.message);
        // For string inputs the error also carries the rejected text unchanged in repr.
        if (!r && c.value.is_string()) {
            EXPECT_EQ(r.error().repr, c.value.as_string());
        }
    }
}

// Numbers and decimal text are never converted. Each call is expected to end in the fatal "not
// implemented" message that fatal_message captures.
TEST(Float128, NativeNumbersAndTextAreFatal) {
    for (const JsonValue& v : {JsonValue(1), JsonValue(-1), JsonValue(1.5)})
        EXPECT_EQ(fatal_message([&] { (void)tovi::Float128::from_json_value(v); }),
                  "not implemented: no native f128 support");
    EXPECT_EQ(fatal_message([] { (void)tovi::Float128::from_text("1.5"); }), "not implemented: no native f128 support");
}
