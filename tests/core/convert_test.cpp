/*
 * Tests the text and JSON conversion routines: decimal integer parsing with its error kinds, the
 * wrappers that build messages, conversion of a JSON value to integers of 8 to 128 bits, to float
 * and double, to string and to object, and trimming of white space. Most tests build a table that
 * pairs each input with either the value expected or the full error message expected. Each result
 * goes through one shared check, which asserts success or failure before it compares anything.
 * Tables are looped under a scoped trace that names the input, so a failing row can be found.
 */
#include "tovi/convert.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <variant>

using tovi::ConversionError;
using tovi::int128;
using tovi::JsonArray;
using tovi::JsonObject;
using tovi::JsonValue;
using tovi::uint128;

using tovi::testing::error_text;

namespace {

// Either the value expected or the full error message expected.
template <class T>
struct Expect {
    // Each constructor fills exactly one of the two optionals, so an Expect holds a value or a
    // message, never both or neither. A string literal picks the message form.
    Expect(T v) : value(v) {}
    Expect(const char* m) : message(m) {}
    Expect(std::string m) : message(std::move(m)) {}
    std::optional<T> value;
    std::optional<std::string> message;
};

// Works for any Result whose error full_error_message accepts. The message form is tested first,
// so the order of the branches decides which optional is read.
template <class T, class E>
void check(const tovi::Result<T, E>& r, const Expect<T>& expected) {
    if (expected.message) {
        // ASSERT rather than EXPECT, so the check returns here on a mismatch and never reads
        // r.error() or *r on the wrong kind of Result.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(tovi::full_error_message(r.error()), *expected.message);
    } else {
        // The streamed text is evaluated only when the assertion fails, that is when r holds an
        // error. So r.error() is read only then, and the failure shows why the conversion was
        // refused.
        ASSERT_TRUE(r.has_value()) << tovi::full_error_message(r.error());
        // The comparison uses ==, and NaN never equals itself, which is why the float tests check
        // NaN outside this helper.
        EXPECT_TRUE(*r == *expected.value);
    }
}

// Builds the object {"a":1}. It serves as a refused input for integers and as the object that
// json_to_object must hand back.
JsonValue obj_a1() {
    JsonObject o;
    o.insert_or_assign("a", JsonValue(1));
    return JsonValue(std::move(o));
}

// As a JSON number this lies above the signed 64-bit range, so several tests use it to reach the
// refusal path and the 128-bit path.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// Each text is parsed twice, as int8 and as uint8, so one row shows where the signed and unsigned
// readers differ. A sign is taken only in front and leading zeros are allowed. No white space or
// prefix is skipped. Unsigned text never takes a minus sign, not even "-0". A lone sign counts as
// an invalid digit rather than as empty.
TEST(ParseInt, DecimalTextForEveryWidth) {
    using K = tovi::ParseIntError::Kind;
    // Each column holds, in one variant per target, either the value expected or the error kind
    // expected.
    struct Case {
        const char* text;
        std::variant<std::int8_t, K> i8;
        std::variant<std::uint8_t, K> u8;
    };
    for (auto c : {
             Case{"0", std::int8_t{0}, std::uint8_t{0}},
             Case{"+5", std::int8_t{5}, std::uint8_t{5}},
             Case{"007", std::int8_t{7}, std::uint8_t{7}},
             Case{"127", std::int8_t{127}, std::uint8_t{127}},
             Case{"128", K::PosOverflow, std::uint8_t{128}},
             Case{"255", K::PosOverflow, std::uint8_t{255}},
             Case{"256", K::PosOverflow, K::PosOverflow},
             Case{"-128", std::int8_t{-128}, K::InvalidDigit},
             Case{"-129", K::NegOverflow, K::InvalidDigit},
             Case{"-0", std::int8_t{0}, K::InvalidDigit},
             Case{"", K::Empty, K::Empty},
             Case{"+", K::InvalidDigit, K::InvalidDigit},
             Case{"-", K::InvalidDigit, K::InvalidDigit},
             Case{"+-1", K::InvalidDigit, K::InvalidDigit},
             Case{" 1", K::InvalidDigit, K::InvalidDigit},
             Case{"1 ", K::InvalidDigit, K::InvalidDigit},
             Case{"0x10", K::InvalidDigit, K::InvalidDigit},
             // The first fault from the left decides.
             Case{"300x", K::PosOverflow, K::PosOverflow},
             Case{"3x00", K::InvalidDigit, K::InvalidDigit},
         }) {
        // Labels any failure in this iteration with the input text.
        SCOPED_TRACE(c.text);
        auto i = tovi::parse_int<std::int8_t>(c.text);
        // A Kind in the variant means the parse must fail with exactly that kind. Otherwise it
        // must succeed with the stored value.
        if (auto* k = std::get_if<K>(&c.i8)) {
            ASSERT_FALSE(i.has_value());
            EXPECT_EQ(i.error().kind, *k);
        } else {
            ASSERT_TRUE(i.has_value());
            EXPECT_EQ(*i, std::get<std::int8_t>(c.i8));
        }
        auto u = tovi::parse_int<std::uint8_t>(c.text);
        if (auto* k = std::get_if<K>(&c.u8)) {
            ASSERT_FALSE(u.has_value());
            EXPECT_EQ(u.error().kind, *k);
        } else {
            ASSERT_TRUE(u.has_value());
            EXPECT_EQ(*u, std::get<std::uint8_t>(c.u8));
        }
    }
}

// Each target is tried at its exact limit and one past it. Past the maximum the error reads "too
// large" and past the minimum "too small", so the sign of the input picks the message.
TEST(ParseInt, LimitsOfWideTypes) {
    constexpr int128 i128_max = std::numeric_limits<int128>::max();
    constexpr int128 i128_min = std::numeric_limits<int128>::min();
    check(tovi::parse_int<int128>("170141183460469231731687303715884105727"), Expect<int128>(i128_max));
    check(tovi::parse_int<int128>("-170141183460469231731687303715884105728"), Expect<int128>(i128_min));
    check(tovi::parse_int<int128>("170141183460469231731687303715884105728"),
          Expect<int128>("number too large to fit in target type"));
    check(tovi::parse_int<int128>("-170141183460469231731687303715884105729"),
          Expect<int128>("number too small to fit in target type"));
    check(tovi::parse_int<uint128>("340282366920938463463374607431768211455"),
          Expect<uint128>(std::numeric_limits<uint128>::max()));
    check(tovi::parse_int<uint128>("340282366920938463463374607431768211456"),
          Expect<uint128>("number too large to fit in target type"));
    check(tovi::parse_int<std::int64_t>("-9223372036854775808"),
          Expect<std::int64_t>(std::numeric_limits<std::int64_t>::min()));
    check(tovi::parse_int<std::uint64_t>("18446744073709551616"),
          Expect<std::uint64_t>("number too large to fit in target type"));
    // The int128 minimum has no positive counterpart in the type, so this case shows that
    // int128_to_string still prints it in full. Zero must still give one digit.
    EXPECT_EQ(tovi::int128_to_string(i128_min), "-170141183460469231731687303715884105728");
    EXPECT_EQ(tovi::int128_to_string(0), "0");
    EXPECT_EQ(tovi::uint128_to_string(std::numeric_limits<uint128>::max()), "340282366920938463463374607431768211455");
}

// str_to_int wraps a parse failure as "invalid integer: <text> - target type: <name>: <reason>",
// naming the type as i16, u32, u64 and so on.
TEST(StrToInt, ErrorsNameTextAndTarget) {
    check(tovi::str_to_int<std::int16_t>("-32768"), Expect<std::int16_t>(std::int16_t{-32768}));
    check(tovi::str_to_int<std::int16_t>("32768"),
          Expect<std::int16_t>("invalid integer: 32768 - target type: i16: number too large to fit in target type"));
    // Empty text leaves two spaces between the colon and the dash, and the reason names the empty
    // string.
    check(tovi::str_to_int<std::uint32_t>(""),
          Expect<std::uint32_t>("invalid integer:  - target type: u32: cannot parse integer from empty string"));
    // No hexadecimal form in plain text.
    check(tovi::str_to_int<std::uint64_t>("0xff"),
          Expect<std::uint64_t>("invalid integer: 0xff - target type: u64: invalid digit found in string"));
    // A negative text also reaches an int128 target through the same wrapper.
    check(tovi::str_to_int<int128>("-1"), Expect<int128>(int128{-1}));
}

// A JSON number must fit i8 or it gets the out-of-range message. A string is read as decimal or,
// after a lowercase 0x, as hex giving the bit pattern of the target width: 0x80 is -128 and 0xff
// is -1. Leading zeros and a plus after the prefix are taken, but a minus is not. A ninth
// significant bit, as in 0x1ff, is refused, and the message shows the digits without the prefix.
// Uppercase 0X falls to the decimal reader. Booleans, null, arrays, objects and even the integral
// double 1.0 are refused, shown as JSON text.
TEST(VariantToInt, SignedEightBit) {
    using E = Expect<std::int8_t>;
    struct Case {
        JsonValue value;
        E expected;
    };
    const Case cases[] = {
        {JsonValue(127), E(std::int8_t{127})},
        {JsonValue(-128), E(std::int8_t{-128})},
        {JsonValue(128),
         E("integer out of range: cannot fit 128 in a `i8`: out of range integral type conversion attempted")},
        {JsonValue(-129),
         E("integer out of range: cannot fit -129 in a `i8`: out of range integral type conversion attempted")},
        {JsonValue("-128"), E(std::int8_t{-128})},
        {JsonValue("+12"), E(std::int8_t{12})},
        {JsonValue("0x7f"), E(std::int8_t{127})},
        {JsonValue("0x80"), E(std::int8_t{-128})},
        {JsonValue("0xff"), E(std::int8_t{-1})},
        {JsonValue("0x000000FF"), E(std::int8_t{-1})},
        {JsonValue("0x+7f"), E(std::int8_t{127})},
        {JsonValue("0x1ff"), E("invalid hex integer: 1ff - target type: i8")},
        {JsonValue("0x"), E("invalid hex integer:  - target type: i8")},
        {JsonValue("0x+"), E("invalid hex integer: + - target type: i8")},
        {JsonValue("0x-1"), E("invalid hex integer: -1 - target type: i8")},
        {JsonValue("0xfg"), E("invalid hex integer: fg - target type: i8")},
        {JsonValue("0XFF"), E("invalid integer: 0XFF - target type: i8: invalid digit found in string")},
        {JsonValue("abc"), E("invalid integer: abc - target type: i8: invalid digit found in string")},
        {JsonValue("200"), E("invalid integer: 200 - target type: i8: number too large to fit in target type")},
        {JsonValue(true), E("cannot convert given variant true to type \"i8\"")},
        {JsonValue(nullptr), E("cannot convert given variant null to type \"i8\"")},
        {JsonValue(1.0), E("cannot convert given variant 1.0 to type \"i8\"")},
        {JsonValue(JsonArray{JsonValue(1), JsonValue(2)}), E("cannot convert given variant [1,2] to type \"i8\"")},
        {obj_a1(), E("cannot convert given variant {\"a\":1} to type \"i8\"")},
    };
    for (auto& c : cases) {
        // to_json_string gives every row a readable label, arrays and objects included.
        SCOPED_TRACE(tovi::to_json_string(c.value));
        check(tovi::json_to_int<std::int8_t>(c.value), c.expected);
    }
}

// Hex text fills the full width. Sixteen f digits give -1 for i64, while a seventeenth digit is
// refused.
TEST(VariantToInt, WideSignedTargets) {
    check(tovi::json_to_int<std::int64_t>(JsonValue("0xffffffffffffffff")), Expect<std::int64_t>(-1));
    check(tovi::json_to_int<std::int64_t>(JsonValue(std::numeric_limits<std::int64_t>::min())),
          Expect<std::int64_t>(std::numeric_limits<std::int64_t>::min()));
    check(tovi::json_to_int<std::int64_t>(JsonValue("0x1ffffffffffffffff")),
          Expect<std::int64_t>("invalid hex integer: 1ffffffffffffffff - target type: i64"));
    // A number above the signed 64-bit range is not a signed integer up to 64 bits; a
    // 128-bit integer takes it, number or string.
    check(tovi::json_to_int<std::int64_t>(JsonValue(u64_max)),
          Expect<std::int64_t>("cannot convert given variant 18446744073709551615 to type \"i64\""));
    // int128 takes the same value from a number and from decimal text. Thirty-two f digits give -1
    // there.
    check(tovi::json_to_int<int128>(JsonValue(u64_max)), Expect<int128>(int128{u64_max}));
    check(tovi::json_to_int<int128>(JsonValue("18446744073709551615")), Expect<int128>(int128{u64_max}));
    check(tovi::json_to_int<int128>(JsonValue("0xffffffffffffffffffffffffffffffff")), Expect<int128>(-1));
    check(tovi::json_to_int<int128>(JsonValue("-170141183460469231731687303715884105728")),
          Expect<int128>(std::numeric_limits<int128>::min()));
    check(tovi::json_to_int<std::int32_t>(JsonValue("1")), Expect<std::int32_t>(1));
    // 2147483648 is 2^31 and lies inside the signed 64-bit range. Unlike u64_max above, it
    // therefore reaches the range check and gets the out-of-range message for i32.
    check(tovi::json_to_int<std::int32_t>(JsonValue(2147483648u)),
          Expect<std::int32_t>(
              "integer out of range: cannot fit 2147483648 in a `i32`: out of range integral type conversion attempted"));
}

// Unsigned targets refuse every negative input: a negative number counts as an incompatible
// variant, and negative text fails on an invalid digit. Unlike the signed case, the hex messages
// here keep the 0x prefix in the shown text.
TEST(VariantToUint, UnsignedTargets) {
    check(tovi::json_to_uint<std::uint8_t>(JsonValue(255)), Expect<std::uint8_t>(255));
    check(tovi::json_to_uint<std::uint8_t>(JsonValue("0xff")), Expect<std::uint8_t>(255));
    check(tovi::json_to_uint<std::uint8_t>(JsonValue("0x1ff")),
          Expect<std::uint8_t>("invalid hex integer: 0x1ff - target type: u8"));
    check(tovi::json_to_uint<std::uint8_t>(JsonValue("0x")),
          Expect<std::uint8_t>("invalid hex integer: 0x - target type: u8"));
    check(tovi::json_to_uint<std::uint8_t>(JsonValue(-1)),
          Expect<std::uint8_t>("cannot convert given variant -1 to type \"u8\""));
    check(tovi::json_to_uint<std::uint8_t>(JsonValue("-1")),
          Expect<std::uint8_t>("invalid integer: -1 - target type: u8: invalid digit found in string"));
    check(tovi::json_to_uint<std::uint8_t>(JsonValue(256)),
          Expect<std::uint8_t>(
              "integer out of range: cannot fit 256 in a `u8`: out of range integral type conversion attempted"));
    check(tovi::json_to_uint<std::uint8_t>(JsonValue("0XFF")),
          Expect<std::uint8_t>("invalid integer: 0XFF - target type: u8: invalid digit found in string"));
    // 4294967296 is 2^32, one past the u32 maximum.
    check(tovi::json_to_uint<std::uint32_t>(JsonValue(4294967296u)),
          Expect<std::uint32_t>("integer out of range: cannot fit 4294967296 in a `u32`: out of range integral type "
                                "conversion attempted"));
    // A double is refused even when it is integral, just as for signed targets.
    check(tovi::json_to_uint<std::uint32_t>(JsonValue(1.0)),
          Expect<std::uint32_t>("cannot convert given variant 1.0 to type \"u32\""));
    check(tovi::json_to_uint<std::uint32_t>(JsonValue("1")), Expect<std::uint32_t>(1));
    check(tovi::json_to_uint<std::uint64_t>(JsonValue(u64_max)), Expect<std::uint64_t>(u64_max));
    check(tovi::json_to_uint<uint128>(JsonValue(u64_max)), Expect<uint128>(uint128{u64_max}));
    check(tovi::json_to_uint<uint128>(JsonValue("0xffffffffffffffffffffffffffffffff")),
          Expect<uint128>(std::numeric_limits<uint128>::max()));
    check(tovi::json_to_uint<uint128>(JsonValue(false)),
          Expect<uint128>("cannot convert given variant false to type \"u128\""));
}

// Numbers kept as written (beyond 64 bits, beyond the double range) fill 128-bit
// integers when they fit; every other integer target refuses them as it refuses any
// number out of its kind, and floats take their nearest value unless it is infinite.
TEST(VariantConversions, BigNumbers) {
    // big_number keeps the text exactly as written, including values beyond 64 bits and one beyond
    // the double range.
    const JsonValue two64 = JsonValue::big_number("18446744073709551616");
    const JsonValue i128_min = JsonValue::big_number("-170141183460469231731687303715884105728");
    const JsonValue i128_over = JsonValue::big_number("170141183460469231731687303715884105728");
    const JsonValue u128_max = JsonValue::big_number("340282366920938463463374607431768211455");
    const JsonValue u128_over = JsonValue::big_number("340282366920938463463374607431768211456");
    const JsonValue negative = JsonValue::big_number("-18446744073709551616");
    const JsonValue huge = JsonValue::big_number("1e999");
    // 2^64 needs more than 64 bits, so it is built by shifting a 128-bit one.
    constexpr uint128 two64_value = uint128{1} << 64;

    check(tovi::json_to_int<int128>(two64), Expect<int128>(int128{two64_value}));
    check(tovi::json_to_int<int128>(i128_min), Expect<int128>(std::numeric_limits<int128>::min()));
    // -2^64 lies within the int128 range, so a negative big number converts.
    check(tovi::json_to_int<int128>(negative), Expect<int128>(-int128{two64_value}));
    check(tovi::json_to_uint<uint128>(two64), Expect<uint128>(two64_value));
    check(tovi::json_to_uint<uint128>(u128_max), Expect<uint128>(std::numeric_limits<uint128>::max()));

    // Builds the incompatible-variant message used for every refusal below, with the value shown
    // as the caller passes it.
    auto refused = [](std::string_view value, std::string_view type) {
        return "cannot convert given variant " + std::string(value) + " to type \"" + std::string(type) + "\"";
    };
    // as_big_number returns the kept text, so the message shows the number as written rather than
    // reformatted.
    check(tovi::json_to_int<int128>(i128_over), Expect<int128>(refused(i128_over.as_big_number(), "i128")));
    // 1e999 is not written as an integer, so even int128 refuses it.
    check(tovi::json_to_int<int128>(huge), Expect<int128>(refused("1e999", "i128")));
    check(tovi::json_to_uint<uint128>(u128_over), Expect<uint128>(refused(u128_over.as_big_number(), "u128")));
    check(tovi::json_to_uint<uint128>(negative), Expect<uint128>(refused(negative.as_big_number(), "u128")));
    // Narrower targets refuse 2^64 and -2^64 as incompatible variants, not with an out-of-range
    // message.
    check(tovi::json_to_uint<std::uint64_t>(two64), Expect<std::uint64_t>(refused(two64.as_big_number(), "u64")));
    check(tovi::json_to_int<std::int64_t>(negative), Expect<std::int64_t>(refused(negative.as_big_number(), "i64")));

    // 2^64 is a power of two, so both double and float hold it exactly.
    check(tovi::json_to_float<double>(two64), Expect<double>(18446744073709551616.0));
    check(tovi::json_to_float<float>(two64), Expect<float>(18446744073709551616.0f));
    // Each refusal names its width, f64 or f32. In the row after, the 400-digit number is shown as
    // its first 100 characters, an ellipsis and its total length.
    check(tovi::json_to_float<double>(huge), Expect<double>(refused("1e999", "f64")));
    check(tovi::json_to_float<float>(huge), Expect<float>(refused("1e999", "f32")));
    // A long number is shown cut, as every long input in a message.
    check(tovi::json_to_float<double>(JsonValue::big_number(std::string(400, '9'))),
          Expect<double>(refused(std::string(100, '9') + "\u2026 (400 characters)", "f64")));
}

// Numbers of any kind go to the nearest double, so u64_max becomes 2^64. Text takes an optional
// sign, digits on either or both sides of the point, and an exponent marker in either case.
// Out-of-range text becomes plus or minus infinity and underflow gives zero, with no error, unlike
// a big number. The words inf and Infinity are accepted only whole. Hex, white space, an exponent
// without digits and nan with a payload are refused, and empty text has its own reason.
TEST(VariantToFloat, Double) {
    using E = Expect<double>;
    struct Case {
        JsonValue value;
        E expected;
    };
    // The whole value counts, not the written exponent. 0.00000001e400 is 1e392 and still
    // overflows. 1000000e-330 is 1e-324, below half the smallest subnormal, so it becomes zero.
    const Case cases[] = {
        {JsonValue(1.5), E(1.5)},
        {JsonValue(-3), E(-3.0)},
        {JsonValue(u64_max), E(18446744073709551616.0)},
        {JsonValue("1.5"), E(1.5)},
        {JsonValue("-2.5e-3"), E(-2.5e-3)},
        {JsonValue("+1E2"), E(100.0)},
        {JsonValue(".5"), E(0.5)},
        {JsonValue("5."), E(5.0)},
        {JsonValue("007"), E(7.0)},
        {JsonValue("1e400"), E(std::numeric_limits<double>::infinity())},
        {JsonValue("-1e400"), E(-std::numeric_limits<double>::infinity())},
        {JsonValue("0.00000001e400"), E(std::numeric_limits<double>::infinity())},
        {JsonValue("1e-400"), E(0.0)},
        {JsonValue("1000000e-330"), E(0.0)},
        {JsonValue("5e-324"), E(std::numeric_limits<double>::denorm_min())},
        {JsonValue("inf"), E(std::numeric_limits<double>::infinity())},
        {JsonValue("-Infinity"), E(-std::numeric_limits<double>::infinity())},
        {JsonValue("1.5x"), E("invalid float: 1.5x: invalid float literal")},
        {JsonValue(""), E("invalid float: : cannot parse float from empty string")},
        {JsonValue("."), E("invalid float: .: invalid float literal")},
        {JsonValue("+"), E("invalid float: +: invalid float literal")},
        {JsonValue("e5"), E("invalid float: e5: invalid float literal")},
        {JsonValue("1e"), E("invalid float: 1e: invalid float literal")},
        {JsonValue("1e+"), E("invalid float: 1e+: invalid float literal")},
        {JsonValue(" 1"), E("invalid float:  1: invalid float literal")},
        {JsonValue("0x10"), E("invalid float: 0x10: invalid float literal")},
        {JsonValue("infinit"), E("invalid float: infinit: invalid float literal")},
        {JsonValue("nan(1)"), E("invalid float: nan(1): invalid float literal")},
        {JsonValue(nullptr), E("cannot convert given variant null to type \"f64\"")},
        {JsonValue(JsonArray{}), E("cannot convert given variant [] to type \"f64\"")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(tovi::to_json_string(c.value));
        check(tovi::json_to_float<double>(c.value), c.expected);
    }
    // NaN is checked outside the table because check compares with ==. Mixed-case "NaN" is
    // accepted.
    auto nan = tovi::json_to_float<double>(JsonValue("NaN"));
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

// A double number must round to a finite float, or it is refused with the value in plain decimal.
// A string is parsed straight to float and becomes infinity instead, as "1e39" shows next to the
// number 1e39.
TEST(VariantToFloat, Single) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float max = std::numeric_limits<float>::max();
    using E = Expect<float>;
    struct Case {
        JsonValue value;
        E expected;
    };
    // 0x1.ffffffp127 is exactly half an ulp above the largest float, and ties-to-even carries it
    // to 2^128, so it is refused. 16777217 is 2^24 + 1, which a 24-bit significand cannot hold, so
    // it rounds to 2^24.
    const Case cases[] = {
        {JsonValue(1.1), E(1.1f)},
        {JsonValue(3.4e38), E(3.4e38f)},
        {JsonValue(-3.4e38), E(-3.4e38f)},
        // Just below half an ulp above the largest single still rounds down to it.
        {JsonValue(0x1.fffffefffffffp127), E(max)},
        {JsonValue(0x1.ffffffp127),
         E("float out of range, cannot convert to f32: 340282356779733660000000000000000000000")},
        {JsonValue(3.5e38), E("float out of range, cannot convert to f32: 350000000000000000000000000000000000000")},
        {JsonValue(1e39), E("float out of range, cannot convert to f32: 1000000000000000000000000000000000000000")},
        {JsonValue(-1e39), E("float out of range, cannot convert to f32: -1000000000000000000000000000000000000000")},
        {JsonValue(std::numeric_limits<double>::infinity()), E("float out of range, cannot convert to f32: inf")},
        {JsonValue(16777217), E(16777216.0f)},
        {JsonValue("1e39"), E(inf)},
        {JsonValue("-1e39"), E(-inf)},
        {JsonValue("3.4028235e38"), E(max)},
        {JsonValue("1e-45"), E(std::numeric_limits<float>::denorm_min())},
        {JsonValue("1e-50"), E(0.0f)},
        {JsonValue("1.5x"), E("invalid float: 1.5x: invalid float literal")},
        {JsonValue(true), E("cannot convert given variant true to type \"f32\"")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(tovi::to_json_string(c.value));
        check(tovi::json_to_float<float>(c.value), c.expected);
    }
    // As with double, NaN is checked apart from the table, and lowercase "nan" is accepted here.
    auto nan = tovi::json_to_float<float>(JsonValue("nan"));
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

// json_to_str returns the held text and refuses any non-string, even a number, under the type name
// "string". json_to_object returns a pointer to the object inside the value, not a copy, as the
// address comparison shows. That pointer is good only while the value lives.
TEST(VariantTo, StringAndObject) {
    JsonValue text("hello");
    auto s = tovi::json_to_str(text);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s, "hello");
    EXPECT_EQ(error_text(tovi::json_to_str(JsonValue(5))), "cannot convert given variant 5 to type \"string\"");

    JsonValue object = obj_a1();
    auto o = tovi::json_to_object(object);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(*o, &object.as_object());
    // Text that looks like an object stays a string, and the message shows it in quotes.
    EXPECT_EQ(error_text(tovi::json_to_object(JsonValue("{}"))),
              "cannot convert given variant \"{}\" to type \"object\"");
}

// The JSON value is destroyed when the lambda returns, before the message is built. The error must
// therefore hold its own copy of what it shows, and kind and message are read only after that
// point.
TEST(VariantTo, IncompatibleErrorOwnsItsValue) {
    ConversionError error = [] {
        JsonValue temporary(JsonArray{JsonValue("x")});
        return tovi::json_to_int<std::int32_t>(temporary).error();
    }();
    EXPECT_EQ(error.kind, ConversionError::Kind::IncompatibleVariantTypes);
    EXPECT_EQ(tovi::full_error_message(error), "cannot convert given variant [\"x\"] to type \"i32\"");
}

// Trimming removes ASCII white space and the Unicode space characters in these rows from both ends
// and keeps inner spaces. Bytes that do not form a whole UTF-8 white-space character are left in
// place.
TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    for (auto c : {
             // Empty input and input made only of white space both give an empty result.
             Case{"", ""},
             Case{" \t\n\v\f\r", ""},
             Case{"\t x y \r\n", "x y"},
             Case{"\xc2\xa0x\xe3\x80\x80", "x"},                  // U+00A0, U+3000
             Case{"\xc2\x85\xe1\x9a\x80x\xe2\x80\xa8\xe2\x81\x9f", "x"},  // U+0085, U+1680, U+2028, U+205F
             Case{"\xe2\x80\x80x\xe2\x80\x8a\xe2\x80\xaf\xe2\x80\xa9", "x"},  // U+2000, U+200A, U+202F, U+2029
             Case{"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // U+200B is not white space
             Case{"x\xc2", "x\xc2"},                              // a cut-off character stays
             Case{"\xa0x\x85", "\xa0x\x85"},                      // continuation bytes alone stay
         }) {
        SCOPED_TRACE(c.text);
        // The result is compared by content with the expected C string.
        EXPECT_EQ(tovi::trim_white_space(c.text), c.trimmed);
    }
}
