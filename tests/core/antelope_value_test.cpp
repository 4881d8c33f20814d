/*
 * Tests AntelopeValue, which holds one value of a built-in Antelope type, across its conversions.
 * These run from JSON, from text, to and from the binary stream, and back to JSON. Tables give one
 * round trip per type, refused JSON for every type, and malformed bytes with exact messages. Each
 * entry is run on the two-step path through an AntelopeValue and on the fused
 * encode_leaf/decode_leaf path. Both paths must agree on bytes, JSON, error kind, message and
 * stream position. Further cases pin type-name lookup, InvalidValue kinds and texts, the value's
 * size bound, paths that throw Fatal, and the log spans each conversion opens.
 */
#include "tovi/abi/value.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

#include <cmath>
#include <limits>
#include <set>

#include "log_capture.hpp"

using tovi::AntelopeType;
using tovi::AntelopeValue;
using tovi::Bytes;
using tovi::ByteStream;
using tovi::InvalidValue;
using tovi::JsonValue;

using tovi::testing::error_text;

namespace {

using T = AntelopeType;

// A malformed literal throws with its text rather than returning an error, so a broken table row
// is never mistaken for a refused value.
JsonValue json(std::string_view text) {
    auto v = tovi::parse_json(text);
    if (!v) throw std::runtime_error("bad JSON in test: " + std::string(text));
    return std::move(*v);
}

// Same as json(): a bad hex literal in a table aborts the test with its text.
Bytes bytes(std::string_view hex) {
    auto b = Bytes::from_hex(hex);
    if (!b) throw std::runtime_error("bad hex in test: " + std::string(hex));
    return std::move(*b);
}

// Used to label traced rows by their ABI spelling.
std::string type_label(AntelopeType t) { return std::string(tovi::antelope_type_name(t)); }

// One value of every type: JSON in, binary form, JSON out (null: the same as in).
struct RoundTrip {
    AntelopeType type;
    const char* in;
    // Lower-case hex, compared as text with the output of to_hex.
    const char* hex;
    // When out is null the expected JSON equals in. A non-null out records a normalised form, such
    // as "0x8000" for Int16 coming back as -32768.
    const char* out;
};

// Several rows pin normalisation. Integers may be given as hex strings. 128-bit integers print as
// quoted decimal strings even when read as numbers, while Uint64's maximum stays a number. NaN and
// infinity print as null, Float128 is accepted here as 32 hex digits, and key texts come back with
// the PUB_K1_/PVT_K1_ prefixes. The test counts the types covered, so every AntelopeType needs at
// least one row.
const RoundTrip round_trips[] = {
    {T::Bool, "true", "01", nullptr},
    {T::Int8, "-128", "80", nullptr},
    {T::Int16, "\"0x8000\"", "0080", "-32768"},
    {T::Int32, "-2", "feffffff", nullptr},
    {T::Int64, "\"-9223372036854775808\"", "0000000000000080", "-9223372036854775808"},
    {T::Int128, "\"-170141183460469231731687303715884105728\"", "00000000000000000000000000000080", nullptr},
    {T::Int128, "-1", "ffffffffffffffffffffffffffffffff", "\"-1\""},
    // JSON numbers beyond 64 bits, as read from text, fill the 128-bit integers.
    {T::Int128, "18446744073709551615", "ffffffffffffffff0000000000000000", "\"18446744073709551615\""},
    {T::Int128, "-170141183460469231731687303715884105728", "00000000000000000000000000000080",
     "\"-170141183460469231731687303715884105728\""},
    {T::Uint8, "255", "ff", nullptr},
    {T::Uint16, "\"0xffff\"", "ffff", "65535"},
    {T::Uint32, "4294967295", "ffffffff", nullptr},
    {T::Uint64, "18446744073709551615", "ffffffffffffffff", nullptr},
    {T::Uint128, "\"340282366920938463463374607431768211455\"", "ffffffffffffffffffffffffffffffff", nullptr},
    {T::Uint128, "340282366920938463463374607431768211455", "ffffffffffffffffffffffffffffffff",
     "\"340282366920938463463374607431768211455\""},
    {T::VarInt32, "-65", "8101", nullptr},
    {T::VarUint32, "624485", "e58e26", nullptr},
    {T::Float32, "0.1", "cdcccc3d", "0.10000000149011612"},
    {T::Float32, "\"nan\"", "0000c07f", "null"},
    {T::Float64, "-123.456", "77be9f1a2fdd5ec0", nullptr},
    {T::Float64, "\"-inf\"", "000000000000f0ff", "null"},
    {T::Float128, "\"0000000000000000000000000000FF3F\"", "0000000000000000000000000000ff3f",
     "\"0000000000000000000000000000ff3f\""},
    {T::Bytes, "\"0A1b\"", "020a1b", "\"0a1b\""},
    {T::Bytes, "\"\"", "00", nullptr},
    {T::String, "\"h\\u00e9llo\"", "0668c3a96c6c6f", nullptr},
    {T::TimePoint, "\"2021-01-01T00:00:00.500\"", "2021ed6bcbb70500", nullptr},
    {T::TimePointSec, "\"2106-02-07T06:28:15\"", "ffffffff", "\"2106-02-07T06:28:15.000\""},
    {T::BlockTimestamp, "\"2000-01-01T00:00:00.500\"", "01000000", nullptr},
    {T::Checksum160, "\"49A3ADE9F160AE5DCFED038CE204346DA6968376\"", "49a3ade9f160ae5dcfed038ce204346da6968376",
     "\"49a3ade9f160ae5dcfed038ce204346da6968376\""},
    {T::Checksum256, "\"67f614544d90340cb84208fc4ea5230ed2da167b4d1c9147abd6fd16a07d5993\"",
     "67f614544d90340cb84208fc4ea5230ed2da167b4d1c9147abd6fd16a07d5993", nullptr},
    {T::Checksum512,
     "\"40617f69504fcb4f9b23d044a56603c85563e1ceb9864a1f0da25ebe04e2f71ea3c4333e13d7aee7d7b199a5e7fc9e663c72b0fa5f"
     "b887b49549b9f328f96709\"",
     "40617f69504fcb4f9b23d044a56603c85563e1ceb9864a1f0da25ebe04e2f71ea3c4333e13d7aee7d7b199a5e7fc9e663c72b0fa5f"
     "b887b49549b9f328f96709",
     nullptr},
    {T::PublicKey, "\"EOS6LgL84EuAQQ7pphUF65YQxNMRffMkKCHFTsi9t9kxCAv5gp2Cu\"",
     "0002bf29792ee625bb13d684115b115f4152ea13db89d61a9d11bd0f1f491311d2f9",
     "\"PUB_K1_6LgL84EuAQQ7pphUF65YQxNMRffMkKCHFTsi9t9kxCAv2sABmZ\""},
    {T::PrivateKey, "\"5HuvzmpfxjWWw1z6kDaNNWEVK5tfLzgumjxs8VkZvBL9wZwMW6A\"",
     "000cd1603228742d50f6bc334ea54a7a8e14e01363ad422047a14b6bb6fa1795e4",
     "\"PVT_K1_6eR6NatGwXg1bpi28UHTVN6V4k8rpq3vu5uKhpgJUWmvbwEtV\""},
    {T::Signature,
     "\"SIG_R1_K6TdbTGKzRsxrX2g4cAz7vATDpzEiaJqq54r4Jhp7WsM74XWfqkN1SRZDzTB1G9LvzRgdPoQ2apW4J8vTrr8YJrJj9cGqE\"",
     "011f55a4556d1eae39c5c98a2375524e2ad4534add055df5bd05a031ee455e579c831837df8d54f55db6b8910063b9309498c7d25b72a4"
     "2b3684305d550aaa6f7f40",
     nullptr},
    {T::Name, "\"eosio.token\"", "00a6823403ea3055", nullptr},
    {T::SymbolCode, "\"EOS\"", "454f530000000000", nullptr},
    {T::Symbol, "\"4,EOS\"", "04454f5300000000", nullptr},
    {T::Asset, "\"007.50 ABC\"", "ee020000000000000241424300000000", "\"7.50 ABC\""},
    {T::ExtendedAsset, "{\"contract\":\"a\",\"quantity\":\"-5 X\",\"extra\":1}",
     "fbffffffffffffff00580000000000000000000000000030", "{\"quantity\":\"-5 X\",\"contract\":\"a\"}"},
    // The text starts with the highest bit, byte 0 holds the lowest eight, lowest first.
    {T::Bitset, "\"110001011\"", "098b01", nullptr},
    {T::Bitset, "\"\"", "00", nullptr},
    {T::Bitset, "\"10000000\"", "0880", nullptr},
    {T::Bitset, "\"000000001\"", "090100", nullptr},
    {T::Bitset, "\"1000000000000000\"", "100080", nullptr},
};

// JSON inputs every type must refuse, at least one per type.
struct BadJson {
    AntelopeType type;
    const char* in;
};

// Rows sit on boundaries: one past a type's range (128 for int8, 0x1ffff for uint16, 2147483648
// for varint32), wrong JSON kinds, malformed text forms, and each way an extended_asset object can
// be incomplete or wrong. Every type must appear here as well.
const BadJson bad_json[] = {
    {T::Bool, "\"true\""}, {T::Bool, "1"},
    {T::Int8, "128"}, {T::Int16, "\"abc\""}, {T::Int32, "1.5"}, {T::Int64, "null"},
    {T::Int128, "170141183460469231731687303715884105728"}, {T::Uint8, "-1"}, {T::Uint16, "\"0x1ffff\""},
    {T::Uint32, "\"-1\""}, {T::Uint64, "true"}, {T::Uint128, "\"x\""}, {T::Uint128, "-18446744073709551616"}, {T::VarInt32, "2147483648"},
    {T::VarUint32, "-1"}, {T::Float32, "1e39"}, {T::Float64, "\"1.5x\""}, {T::Float64, "[]"},
    {T::Float128, "\"00\""}, {T::Float128, "null"},
    {T::Bytes, "\"abc\""}, {T::Bytes, "\"0g\""}, {T::Bytes, "\"00112g\""}, {T::Bytes, "12"},
    {T::String, "5"},
    {T::TimePoint, "\"2021-13-01T00:00:00\""}, {T::TimePointSec, "\"1969-12-31T23:59:59\""},
    {T::BlockTimestamp, "\"1999-12-31T23:59:59\""}, {T::BlockTimestamp, "{}"},
    {T::Checksum160, "\"49a3ade9f160ae5dcfed038ce204346da69683\""}, {T::Checksum256, "\"zz\""},
    {T::Checksum512, "5"},
    {T::PublicKey, "\"PUB_K1_abc\""}, {T::PrivateKey, "\"nope\""}, {T::Signature, "\"SIG_K1_\""},
    {T::Name, "\"EOSIO\""}, {T::SymbolCode, "\"eos\""}, {T::Symbol, "\"19,EOS\""}, {T::Asset, "\"1.0000\""},
    {T::ExtendedAsset, "{\"quantity\":\"1.0000 EOS\"}"}, {T::ExtendedAsset, "{\"quantity\":\"1.0000\",\"contract\":\"a\"}"},
    {T::ExtendedAsset, "{\"contract\":\"a\"}"}, {T::ExtendedAsset, "{\"quantity\":\"1 A\",\"contract\":\"A\"}"},
    {T::ExtendedAsset, "\"x\""},
    {T::Bitset, "\"1021\""}, {T::Bitset, "\" 1\""}, {T::Bitset, "5"}, {T::Bitset, "[true]"},
};

// Bytes that decode badly, with the full message.
struct BadBin {
    AntelopeType type;
    const char* hex;
    const char* message;
};

// Stream shortages name both the bytes wanted and the bytes left. For example, a bytes value with
// length prefix 05 followed only by aabb reports 5 wanted and 2 available. For a bitset, a count
// of 09 needs two bytes, so "09ff" runs short, while "0180" has one bit but a byte with its high
// bit set.
const BadBin bad_bin[] = {
    {T::Bool, "02", "cannot parse bool from stream"},
    {T::Bool, "", "stream error: stream ended, tried to read 1 byte(s) but only 0 available"},
    {T::Int64, "0102", "stream error: stream ended, tried to read 8 byte(s) but only 2 available"},
    {T::Uint128, "00", "stream error: stream ended, tried to read 16 byte(s) but only 1 available"},
    {T::VarUint32, "8080808080", "stream error: varint too long to fit in u32"},
    {T::VarInt32, "80", "stream error: stream ended, tried to read 1 byte(s) but only 0 available"},
    {T::Bytes, "05aabb", "stream error: stream ended, tried to read 5 byte(s) but only 2 available"},
    {T::String, "02c328", "cannot decode bytes as utf-8: invalid utf-8 sequence of 1 bytes from index 0"},
    {T::String, "01c3", "cannot decode bytes as utf-8: incomplete utf-8 byte sequence from index 0"},
    {T::PublicKey, "03000000000000000000000000000000000000000000000000000000000000000000",
     "invalid crypto data: invalid key type index: 3"},
    {T::PrivateKey, "ff0000000000000000000000000000000000000000000000000000000000000000",
     "invalid crypto data: invalid key type index: 255"},
    {T::Signature, "03", "invalid crypto data: invalid key type index: 3"},
    {T::Checksum256, "00", "stream error: stream ended, tried to read 32 byte(s) but only 1 available"},
    {T::Symbol, "13454f5300000000",
     "invalid symbol: invalid u64 representation: 1397703955 cannot be turned into a valid symbol"},
    {T::Symbol, "04656f7300000000",
     "invalid symbol: invalid u64 representation: 1936680196 cannot be turned into a valid symbol"},
    {T::Asset, "000000000000004004454f5300000000", "invalid asset: amount out of range, max is 2^62-1"},
    {T::Asset, "102700000000000004656f7300000000",
     "invalid symbol: invalid u64 representation: 1936680196 cannot be turned into a valid symbol"},
    // Bits past the count are written as 0: a 1 there is refused, not dropped.
    {T::Bitset, "090102", "bitset of 9 bits has bits set past its size"},
    {T::Bitset, "0180", "bitset of 1 bits has bits set past its size"},
    {T::Bitset, "09ff", "stream error: stream ended, tried to read 2 byte(s) but only 1 available"},
    {T::ExtendedAsset, "102700000000000004454f530000000000a6", 
     "stream error: stream ended, tried to read 8 byte(s) but only 2 available"},
};

}  // namespace

TEST(AntelopeType, NamesAreExactAndCaseSensitive) {
    // Every enumerator is visited by casting 0 through antelope_type_count-1, which relies on the
    // enum being numbered densely from 0. ExtendedAsset and Bitset are pinned to 31 and 32.
    for (std::size_t i = 0; i < tovi::antelope_type_count; ++i) {
        const auto t = static_cast<AntelopeType>(i);
        const std::string_view name = tovi::antelope_type_name(t);
        EXPECT_EQ(tovi::antelope_type_from_name(name), t) << name;
        // Neighbours of a real name must not match.
        EXPECT_FALSE(tovi::antelope_type_from_name(std::string(name) + " ").has_value()) << name;
        EXPECT_FALSE(tovi::antelope_type_from_name(name.substr(0, name.size() - 1)).has_value()) << name;
        // Only the ABI spelling is accepted: the CamelCase debug name, such as BlockTimestamp,
        // must not resolve.
        EXPECT_FALSE(tovi::antelope_type_from_name(tovi::antelope_type_debug_name(t)).has_value()) << name;
    }
    for (const char* name : {"Bool", "uint", "int256", " bool", "", "b", "float", "varint64", "int8[]", "int8?",
                             "checksum128", "block_timestamp", "time_point_se", "Name", "NAME", "asset$"})
        EXPECT_FALSE(tovi::antelope_type_from_name(name).has_value()) << name;
    // The ABI spelling carries the _type suffix, so the bare "block_timestamp" in the list above
    // is refused.
    EXPECT_EQ(tovi::antelope_type_name(T::BlockTimestamp), "block_timestamp_type");
    EXPECT_EQ(tovi::antelope_type_debug_name(T::BlockTimestamp), "BlockTimestamp");
    EXPECT_EQ(tovi::antelope_type_debug_name(T::VarUint32), "VarUint32");
    EXPECT_EQ(static_cast<int>(T::ExtendedAsset), 31);
    EXPECT_EQ(static_cast<int>(T::Bitset), 32);
}

TEST(AntelopeValue, StaysSmall) {
    // The large alternatives are boxed; std::string is the largest one held inline.
    EXPECT_LE(sizeof(AntelopeValue), 40u);
    auto v = AntelopeValue::make<T::Int128>(-1);
    EXPECT_EQ(v.get<T::Int128>(), tovi::int128{-1});
    auto copy = v;
    EXPECT_EQ(copy, v);
    // Reading the wrong alternative throws Fatal rather than converting the stored Int128.
    EXPECT_THROW((void)v.get<T::Uint128>(), tovi::Fatal);
}

TEST(AntelopeValue, RoundTripsEveryTypeThroughJsonAndBinary) {
    std::set<AntelopeType> covered;
    for (const RoundTrip& c : round_trips) {
        SCOPED_TRACE(type_label(c.type) + " " + c.in);
        covered.insert(c.type);
        const JsonValue in = json(c.in);
        const JsonValue out = json(c.out ? c.out : c.in);

        // The two-step path: JSON to an AntelopeValue, then to bytes and back to JSON.
        auto value = AntelopeValue::from_json_value(c.type, in);
        ASSERT_TRUE(value.has_value()) << error_text(value);
        EXPECT_EQ(value->type(), c.type);
        Bytes packed;
        value->to_bin(packed);
        EXPECT_EQ(packed.to_hex(), c.hex);
        EXPECT_EQ(value->to_json_value(), out);

        // The extra ee byte makes from_bin prove it stops exactly at the value's end. Reading past
        // it would fail, and stopping short would leave more than one byte.
        const Bytes data = bytes(c.hex + std::string("ee"));  // a trailing byte stays unread
        ByteStream stream(data.span());
        auto back = AntelopeValue::from_bin(c.type, stream);
        ASSERT_TRUE(back.has_value()) << error_text(back);
        EXPECT_EQ(stream.remaining(), 1u);
        EXPECT_EQ(back->to_json_value(), out);
        // NaN never equals itself; every other value comes back equal.
        if (!(c.type == T::Float32 && std::isnan(back->get<T::Float32>()))) {
            EXPECT_EQ(*back, *value);
        }

        // The fused paths give the same bytes and JSON.
        Bytes fused;
        // encode_leaf goes straight from JSON to bytes and decode_leaf from bytes to JSON. Both
        // must match the two-step results, including the stream position after decoding.
        auto encoded = tovi::encode_leaf(c.type, in, fused);
        ASSERT_TRUE(encoded.has_value()) << error_text(encoded);
        EXPECT_EQ(fused, packed);
        ByteStream stream2(data.span());
        auto decoded = tovi::decode_leaf(c.type, stream2);
        ASSERT_TRUE(decoded.has_value()) << error_text(decoded);
        EXPECT_EQ(*decoded, out);
        EXPECT_EQ(stream2.position(), stream.position());
    }
    // Equality with the type count proves every type had at least one row.
    EXPECT_EQ(covered.size(), tovi::antelope_type_count);
}

TEST(AntelopeValue, FusedPathsFailExactlyLikeTheTwoStepPath) {
    std::set<AntelopeType> covered;
    for (const BadJson& c : bad_json) {
        SCOPED_TRACE(type_label(c.type) + " " + c.in);
        covered.insert(c.type);
        const JsonValue in = json(c.in);
        auto two_step = AntelopeValue::from_json_value(c.type, in);
        ASSERT_FALSE(two_step.has_value());
        // out is preloaded with abcd, so any bytes a failing encoder appended would show up in the
        // final comparison.
        Bytes out = bytes("abcd");
        auto fused = tovi::encode_leaf(c.type, in, out);
        ASSERT_FALSE(fused.has_value());
        EXPECT_EQ(fused.error().kind, two_step.error().kind);
        EXPECT_EQ(tovi::full_error_message(fused.error()), tovi::full_error_message(two_step.error()));
        EXPECT_EQ(out.to_hex(), "abcd");  // nothing left behind
    }
    EXPECT_EQ(covered.size(), tovi::antelope_type_count);

    for (const BadBin& c : bad_bin) {
        SCOPED_TRACE(type_label(c.type) + " " + c.hex);
        const Bytes data = bytes(c.hex);
        // Two independent streams over the same bytes let each path's position after the failure
        // be compared.
        ByteStream a(data.span()), b(data.span());
        auto two_step = AntelopeValue::from_bin(c.type, a);
        auto fused = tovi::decode_leaf(c.type, b);
        ASSERT_FALSE(two_step.has_value());
        ASSERT_FALSE(fused.has_value());
        EXPECT_EQ(tovi::full_error_message(two_step.error()), c.message);
        EXPECT_EQ(tovi::full_error_message(fused.error()), c.message);
        EXPECT_EQ(fused.error().kind, two_step.error().kind);
        EXPECT_EQ(b.position(), a.position());
    }
}

TEST(AntelopeValue, FromVariantErrors) {
    struct Case {
        AntelopeType type;
        const char* in;
        InvalidValue::Kind kind;
        const char* message;
    };
    using K = InvalidValue::Kind;
    // Each row pins the InvalidValue kind as well as the text. A range failure from JSON is
    // Conversion, and a wrong JSON kind is IncompatibleVariantTypes. The PrivateKey row checks
    // only the kind, as its message is left open.
    const Case cases[] = {
        {T::Bool, "\"true\"", K::IncompatibleVariantTypes, "cannot convert given variant \"true\" to Antelope type \"bool\""},
        {T::Bool, "{\"a\":1}", K::IncompatibleVariantTypes, "cannot convert given variant {\"a\":1} to Antelope type \"bool\""},
        {T::String, "5", K::IncompatibleVariantTypes, "cannot convert given variant 5 to Antelope type \"string\""},
        {T::VarInt32, "2147483648", K::Conversion,
         "invalid conversion: integer out of range: cannot fit 2147483648 in a `i32`: out of range integral type "
         "conversion attempted"},
        {T::Int128, "170141183460469231731687303715884105728", K::Conversion,
         "invalid conversion: cannot convert given variant 170141183460469231731687303715884105728 to type \"i128\""},
        {T::Float32, "1e39", K::Conversion,
         "invalid conversion: float out of range, cannot convert to f32: 1000000000000000000000000000000000000000"},
        {T::Float128, "\"00\"", K::Conversion, "invalid conversion: invalid hex representation: Invalid string length"},
        {T::Bytes, "\"abc\"", K::FromHex, "invalid hex representation: Odd number of digits"},
        {T::Bytes, "\"0g\"", K::FromHex, "invalid hex representation: Invalid character 'g' at position 1"},
        {T::Checksum256, "\"00\"", K::FromHex, "invalid hex representation: Invalid string length"},
        {T::TimePointSec, "\"2021-01-01\"", K::DateTimeParse, "cannot parse date/time: premature end of input"},
        {T::Name, "\"EOSIO\"", K::Name,
         "invalid name: Name not properly normalized (given name: \"EOSIO\", normalized: \"\")"},
        {T::Symbol, "\"19,EOS\"", K::Symbol, "invalid symbol: given precision 19 should be <= max precision 18"},
        {T::Asset, "\"1.0000\"", K::Asset, "invalid asset: asset amount and symbol should be separated with space"},
        {T::PrivateKey, "\"nope\"", K::CryptoData, nullptr},
        {T::ExtendedAsset, "[1]", K::IncompatibleVariantTypes,
         "cannot convert given variant [1] to Antelope type \"extended_asset\""},
        // A missing or non-string contract reports the whole object, not the member.
        {T::ExtendedAsset, "{\"quantity\":\"1.0000 EOS\"}", K::IncompatibleVariantTypes,
         "cannot convert given variant {\"quantity\":\"1.0000 EOS\"} to Antelope type \"extended_asset\""},
        {T::ExtendedAsset, "{\"quantity\":\"1.0000 EOS\",\"contract\":7}", K::IncompatibleVariantTypes,
         "cannot convert given variant {\"quantity\":\"1.0000 EOS\",\"contract\":7} to Antelope type \"extended_asset\""},
        // The quantity is checked first: a missing one is a failed text conversion.
        {T::ExtendedAsset, "{}", K::Conversion, "invalid conversion: cannot convert given variant null to type \"string\""},
        {T::ExtendedAsset, "{\"quantity\":\"1.0000\",\"contract\":\"a\"}", K::Asset,
         "invalid asset: asset amount and symbol should be separated with space"},
        {T::ExtendedAsset, "{\"quantity\":\"1 A\",\"contract\":\"A\"}", K::Name,
         "invalid name: Name not properly normalized (given name: \"A\", normalized: \"\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(type_label(c.type) + " " + c.in);
        auto r = AntelopeValue::from_json_value(c.type, json(c.in));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, c.kind);
        if (c.message) {
            EXPECT_EQ(tovi::full_error_message(r.error()), c.message);
        }
    }

    // The asset text that failed is kept.
    auto r = AntelopeValue::from_json_value(T::ExtendedAsset, json("{\"quantity\":\"1.0000\",\"contract\":\"a\"}"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().repr, "1.0000");
    // The offending value is an owned copy.
    auto s = AntelopeValue::from_json_value(T::String, json("[1,{\"b\":null}]"));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().type_name, "string");
    EXPECT_EQ(s.error().value, json("[1,{\"b\":null}]"));
}

TEST(AntelopeValue, ToVariantForms) {
    // Int128 prints as a decimal string while Uint64's maximum stays a JSON number. Float32 0.1
    // widens to the nearest double, 0.10000000149011612, and NaN and both infinities become null.
    EXPECT_EQ(AntelopeValue::make<T::Int128>(-1).to_json_value(), JsonValue("-1"));
    EXPECT_EQ(AntelopeValue::make<T::Int128>(std::numeric_limits<tovi::int128>::min()).to_json_value(),
              JsonValue("-170141183460469231731687303715884105728"));
    EXPECT_EQ(AntelopeValue::make<T::Uint64>(std::numeric_limits<std::uint64_t>::max()).to_json_value(),
              JsonValue(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(AntelopeValue::make<T::Int64>(5).to_json_value(), JsonValue(5));
    EXPECT_EQ(AntelopeValue::make<T::Float32>(0.1f).to_json_value(), JsonValue(0.10000000149011612));
    EXPECT_TRUE(AntelopeValue::make<T::Float64>(std::nan("")).to_json_value().is_null());
    EXPECT_TRUE(AntelopeValue::make<T::Float32>(-INFINITY).to_json_value().is_null());
    EXPECT_EQ(AntelopeValue::make<T::Symbol>(tovi::Symbol(0x534f4504)).to_json_value(), JsonValue("4,EOS"));
    // Empty bytes print as the empty hex string.
    EXPECT_EQ(AntelopeValue::make<T::Bytes>(Bytes()).to_json_value(), JsonValue(""));
    // A time point without a calendar date (made in C++: no reader gives one) still has
    // a JSON form.
    EXPECT_EQ(AntelopeValue::make<T::TimePoint>(tovi::TimePoint(std::numeric_limits<std::int64_t>::min())).to_json_value(),
              JsonValue("No such local time"));
}

TEST(AntelopeValue, FromStr) {
    struct Case {
        AntelopeType type;
        const char* text;
        const char* out;      // JSON of the value, or null when it fails
        const char* message;  // full error message when it fails
    };
    // from_str reads each type's text form, not JSON. "5" becomes the string "5", and "0x10" is
    // refused for uint8 although hex strings are accepted from JSON for uint16. Float32 "1e39"
    // from text gives null, while the same number from JSON is refused as out of range. For
    // extended_asset the text itself is parsed as JSON.
    const Case cases[] = {
        {T::Bool, "true", "true", nullptr},
        {T::Bool, "True", nullptr, "invalid bool: provided string was not `true` or `false`"},
        {T::Int16, "-0042", "-42", nullptr},
        {T::Uint8, "0x10", nullptr, "invalid conversion: invalid integer: 0x10 - target type: u8: invalid digit found in string"},
        {T::Uint128, "340282366920938463463374607431768211455", "\"340282366920938463463374607431768211455\"", nullptr},
        {T::VarInt32, "-2147483648", "-2147483648", nullptr},
        {T::Float64, "2.5e-3", "0.0025", nullptr},
        {T::Float32, "1e39", "null", nullptr},
        {T::Float64, "1.5x", nullptr, "invalid conversion: invalid float: 1.5x: invalid float literal"},
        {T::Bytes, "0A", "\"0a\"", nullptr},
        {T::String, "5", "\"5\"", nullptr},
        {T::TimePoint, "2021-01-01T00:00:00.5", "\"2021-01-01T00:00:00.500\"", nullptr},
        {T::Checksum160, "49a3ade9f160ae5dcfed038ce204346da6968376", "\"49a3ade9f160ae5dcfed038ce204346da6968376\"", nullptr},
        {T::Name, "eosio", "\"eosio\"", nullptr},
        {T::SymbolCode, "EOS1", nullptr, "invalid symbol: invalid char '1' in symbol \"EOS1\""},
        {T::Asset, "1.0 eos", nullptr,
         "invalid asset: could not parse symbol from asset string: invalid char 'e' in symbol \"eos\""},
        {T::ExtendedAsset, "{\"quantity\":\"1.0000 EOS\",\"contract\":\"eosio.token\"}",
         "{\"quantity\":\"1.0000 EOS\",\"contract\":\"eosio.token\"}", nullptr},
        {T::ExtendedAsset, "{\"quantity\":", nullptr, nullptr},
        {T::Bitset, "0110", "\"0110\"", nullptr},
        {T::Bitset, "01x0", nullptr, "invalid bitset: a bitset is written with '0' and '1' only (position 2)"},
        {T::ExtendedAsset, "{\"quantity\":\"1.0000 EOS\"}", nullptr,
         "cannot convert given variant {\"quantity\":\"1.0000 EOS\"} to Antelope type \"extended_asset\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(type_label(c.type) + " " + c.text);
        auto r = AntelopeValue::from_str(c.type, c.text);
        if (c.out) {
            ASSERT_TRUE(r.has_value()) << error_text(r);
            EXPECT_EQ(r->to_json_value(), json(c.out));
        } else {
            ASSERT_FALSE(r.has_value());
            if (c.message) {
                EXPECT_EQ(tovi::full_error_message(r.error()), c.message);
            }
        }
    }
    // Unparseable JSON text for extended_asset fails with kind JsonParse, before any member is
    // examined.
    auto r = AntelopeValue::from_str(T::ExtendedAsset, "{\"quantity\":");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, InvalidValue::Kind::JsonParse);
    auto a = AntelopeValue::from_str(T::Asset, "1.0 eos");
    ASSERT_FALSE(a.has_value());
    // repr holds the whole input text of the failed asset.
    EXPECT_EQ(a.error().repr, "1.0 eos");
}

// Float128 from text, from a JSON number and via encode_leaf each throw tovi::Fatal instead of
// returning an error value. The hex-string form used in round_trips succeeds.
TEST(AntelopeValue, UnimplementedPathsAreFatal) {
    const char* expected = "not implemented: no native f128 support";
    try {
        (void)AntelopeValue::from_str(T::Float128, "1.5");
        FAIL() << "no fatal error";
    } catch (const tovi::Fatal& f) {
        EXPECT_EQ(f.message(), expected);
    }
    Bytes out;
    try {
        (void)tovi::encode_leaf(T::Float128, JsonValue(1), out);
        FAIL() << "no fatal error";
    } catch (const tovi::Fatal& f) {
        EXPECT_EQ(f.message(), expected);
    }
    EXPECT_THROW((void)AntelopeValue::from_json_value(T::Float128, JsonValue(1.5)), tovi::Fatal);

}

// WebAuthn keys decode from chain data and print as their text (user presence 1, no
// relying party id here).
TEST(AntelopeValue, WebAuthnKeysDecodeToTheirText) {
    // The bytes are key type index 02, 33 zero bytes, then 01 and 00.
    const Bytes webauthn = bytes("02" + std::string(66, '0') + "0100");
    ByteStream s1(webauthn.span());
    auto key = AntelopeValue::from_bin(T::PublicKey, s1);
    ASSERT_TRUE(key.has_value()) << error_text(key);
    const JsonValue text = key->to_json_value();
    ASSERT_TRUE(text.is_string());
    EXPECT_TRUE(text.as_string().starts_with("PUB_WA_"));
    ByteStream s2(webauthn.span());
    auto decoded = tovi::decode_leaf(T::PublicKey, s2);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, text);
    Bytes again;
    // The printed text must encode back to exactly the original bytes, so the text form loses
    // nothing.
    ASSERT_TRUE(tovi::encode_leaf(T::PublicKey, text, again).has_value());
    EXPECT_EQ(again, webauthn);
}

TEST(AntelopeValue, ErrorMessagesOfTheVariantsNoConversionRaises) {
    // message() gives only an error's own text, so the "x" causes never appear. full_error_message
    // adds the cause after ": ", as the u16 case shows.
    EXPECT_EQ(InvalidValue::invalid_data("some text").message(), "some text");
    EXPECT_EQ(tovi::full_error_message(InvalidValue::int_conversion_error("u16", tovi::IntRangeError())),
              "cannot fit given number into integer type: u16: out of range integral type conversion attempted");
    EXPECT_EQ(InvalidValue::utf8_error(tovi::Utf8Error()).message(), "cannot parse bytes as UTF-8");
    EXPECT_EQ(InvalidValue::typename_parse_error(tovi::TextError("x")).message(), "cannot parse typename");
    EXPECT_EQ(InvalidValue::incorrect_checksum_size(tovi::TextError("x")).message(), "incorrect array size for checksum");
}

TEST(AntelopeValue, ConversionsRunInsideSpans) {
    // Capturing at Info records each conversion's span. The first call fails, and its span must
    // still be recorded.
    tovi::testing::ScopedCapture capture(tovi::log::Level::Info);
    const Bytes one = bytes("05");

    ASSERT_TRUE(AntelopeValue::from_json_value(T::Uint8, json("[5]")).error().kind ==
                InvalidValue::Kind::Conversion);
    ASSERT_TRUE(AntelopeValue::from_str(T::Name, "eosio").has_value());
    ByteStream s1(one.span());
    ASSERT_TRUE(AntelopeValue::from_bin(T::Uint8, s1).has_value());
    Bytes out;
    // The escaped quote checks that the span's v field holds the JSON re-serialized with its
    // escape intact.
    ASSERT_TRUE(tovi::encode_leaf(T::String, json("\"a\\\"b\""), out).has_value());
    ByteStream s2(one.span());
    ASSERT_TRUE(tovi::decode_leaf(T::Int8, s2).has_value());

    const auto& spans = capture.listener->spans;
    // Exactly one span per conversion. encode_leaf is logged as from_variant and decode_leaf as
    // from_bin, the same names the two-step calls use.
    ASSERT_EQ(spans.size(), 5u);
    for (const auto& s : spans) {
        EXPECT_EQ(s.level, tovi::log::Level::Info);
        EXPECT_EQ(s.target, "tovi::types::antelopevalue");
    }
    EXPECT_EQ(spans[0].field("span"), "from_variant");
    EXPECT_EQ(spans[0].field("typename"), "uint8");
    EXPECT_EQ(spans[0].field("v"), "[5]");
    EXPECT_EQ(spans[1].field("span"), "from_str");
    EXPECT_EQ(spans[1].field("typename"), "name");
    EXPECT_EQ(spans[1].field("repr"), "eosio");
    EXPECT_EQ(spans[2].field("span"), "from_bin");
    EXPECT_EQ(spans[2].field("typename"), "uint8");
    // The from_bin span records no data from the stream.
    EXPECT_EQ(spans[2].fields.size(), 2u);  // the name and typename only
    EXPECT_EQ(spans[3].field("span"), "from_variant");
    EXPECT_EQ(spans[3].field("typename"), "string");
    EXPECT_EQ(spans[3].field("v"), "\"a\\\"b\"");
    EXPECT_EQ(spans[4].field("span"), "from_bin");
    EXPECT_EQ(spans[4].field("typename"), "int8");
    EXPECT_TRUE(capture.listener->events.empty());
}

TEST(AntelopeValue, NoSpansWhenInfoIsOff) {
    // At Warn, Info spans are filtered out on the fused and two-step paths alike.
    tovi::testing::ScopedCapture capture(tovi::log::Level::Warn);
    Bytes out;
    ASSERT_TRUE(tovi::encode_leaf(T::Uint8, JsonValue(5), out).has_value());
    ByteStream s(out.span());
    ASSERT_TRUE(tovi::decode_leaf(T::Uint8, s).has_value());
    ASSERT_TRUE(AntelopeValue::from_json_value(T::Uint8, JsonValue(5)).has_value());
    EXPECT_TRUE(capture.listener->spans.empty());
}
