/*
 * Checks the symbol code, symbol, asset and extended asset types through their text, integer,
 * binary and JSON forms, and checks asset arithmetic. Most tests loop over a table of inputs with
 * the expected value or exact error text, so every failure path is pinned to its message and,
 * where several checks could fail, to the step that reports first. Errors are compared through
 * `error_text`, which flattens a failed result into its full message chain. Binary cases build
 * bytes from hex, read them back through a `ByteStream`, and compare the outcome with the value
 * that was encoded.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"

#include <limits>
#include <string>

#include "tovi/asset.hpp"
#include "tovi/symbol.hpp"

using tovi::Asset;
using tovi::ExtendedAsset;
using tovi::Symbol;
using tovi::SymbolCode;

using tovi::testing::error_text;
using tovi::testing::fatal_message;

namespace {

// Test inputs are fixed valid hex, so the parse result is dereferenced without a check.
tovi::Bytes from_hex(std::string_view hex) { return *tovi::Bytes::from_hex(hex); }

}  // namespace

TEST(SymbolCode, MakeAndText) {
    auto eos = SymbolCode::make("EOS");
    ASSERT_TRUE(eos.has_value());
    // The first character sits in the lowest byte: 'E' is 0x45 at the bottom and 'S' is 0x53 in
    // the third byte.
    EXPECT_EQ(eos->value(), 0x534f45u);
    EXPECT_EQ(eos->to_string(), "EOS");
    // Seven characters is the longest accepted code; the eight-character case below is rejected.
    EXPECT_EQ(SymbolCode::make("ABCDEFG")->to_string(), "ABCDEFG");

    struct Case {
        const char* text;
        const char* message;
    };
    for (auto c : {
             Case{"", "creating symbol from empty string"},
             Case{"ABCDEFGH", "symbol name longer than 7 characters: \"ABCDEFGH\""},
             Case{"EOs", "invalid char 's' in symbol \"EOs\""},
             Case{" EOS", "invalid char ' ' in symbol \" EOS\""},
             // A non-ASCII character shows as the character of its first byte.
             Case{"E\xc3\xa9", "invalid char '\xc3\x83' in symbol \"E\xc3\xa9\""},
             // Length counts bytes: four two-byte characters are too long.
             Case{"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "symbol name longer than 7 characters: \"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\""},
         }) {
        SCOPED_TRACE(c.text);
        // A successful `make` would show as "<no error>" and fail the comparison, so each row must
        // fail with exactly this text.
        EXPECT_EQ(error_text(SymbolCode::make(c.text)), c.message);
    }
}

TEST(SymbolCode, TextOfAnyValue) {
    // The value 0 gives empty text, so output stops at the highest nonzero byte.
    EXPECT_EQ(tovi::symbol_code_to_string(0), "");
    EXPECT_EQ(tovi::symbol_code_to_string(0x534f45), "EOS");
    // Zero bytes below the highest nonzero byte are kept: 0x4100 yields a NUL followed by 'A', two
    // characters in all.
    EXPECT_EQ(tovi::symbol_code_to_string(0x4100), std::string("\0A", 2));
    EXPECT_EQ(tovi::symbol_code_to_string(0x80ff), "\xc3\xbf\xc2\x80");
    EXPECT_EQ(tovi::symbol_code_to_string(0xffffffffffffffff), "\xc3\xbf\xc3\xbf\xc3\xbf\xc3\xbf\xc3\xbf\xc3\xbf\xc3\xbf\xc3\xbf");

    // Any eight bytes decode unchanged.
    auto bytes = from_hex("ff00ff0000000080");
    tovi::ByteStream in(bytes.span());
    // Reading from bytes checks nothing: any eight bytes give a code.
    auto code = SymbolCode::from_bin(in);
    ASSERT_TRUE(code.has_value());
    // The bytes are read little-endian: the first byte, ff, ends up lowest and the last, 80,
    // highest.
    EXPECT_EQ(code->value(), 0x8000000000ff00ffu);
}

TEST(Symbol, MakeFromText) {
    struct Case {
        const char* text;
        std::uint64_t value;
        const char* canonical;
    };
    for (auto c : {
             // The value packs the precision into the low byte and the code above it: 0x534f45
             // shifted left by 8, plus 4, gives 0x534f4504.
             Case{"4,EOS", 0x534f4504, "4,EOS"},
             Case{" 4,EOS ", 0x534f4504, "4,EOS"},
             Case{"\t\xe3\x80\x80" "4,EOS\xc2\xa0\n", 0x534f4504, "4,EOS"},
             Case{"+004,EOS", 0x534f4504, "4,EOS"},
             Case{"0,A", 0x4100, "0,A"},
             Case{"18,ZZZZZZZ", 0x5a5a5a5a5a5a5a12, "18,ZZZZZZZ"},
         }) {
        SCOPED_TRACE(c.text);
        auto s = Symbol::make(c.text);
        ASSERT_TRUE(s.has_value()) << error_text(s);
        EXPECT_EQ(s->value(), c.value);
        EXPECT_EQ(s->to_string(), c.canonical);
    }
}

TEST(Symbol, MakeRejectsInStepOrder) {
    struct Case {
        const char* text;
        const char* message;
    };
    for (auto c : {
             Case{"", "creating symbol from empty string"},
             Case{" \t ", "creating symbol from empty string"},
             Case{"4EOS", "missing comma in symbol"},
             Case{",EOS", "could not parse precision for symbol: cannot parse integer from empty string"},
             Case{"-1,EOS", "could not parse precision for symbol: invalid digit found in string"},
             Case{" 4 ,EOS", "could not parse precision for symbol: invalid digit found in string"},
             Case{"256,EOS", "could not parse precision for symbol: number too large to fit in target type"},
             Case{"19,EOS", "given precision 19 should be <= max precision 18"},
             // The precision is checked before the code.
             Case{"19,eos", "given precision 19 should be <= max precision 18"},
             Case{"4,", "creating symbol from empty string"},
             Case{"4, EOS", "invalid char ' ' in symbol \" EOS\""},
             Case{"4,EOS,X", "invalid char ',' in symbol \"EOS,X\""},
             Case{"4,ABCDEFGH", "symbol name longer than 7 characters: \"ABCDEFGH\""},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_text(Symbol::make(c.text)), c.message);
    }
}

TEST(Symbol, FromU64AndBinary) {
    struct Case {
        std::uint64_t value;
        const char* text;  // null: invalid
    };
    for (auto c : {
             Case{0x534f4504, "4,EOS"},
             Case{4, "4,"},  // no code at all is accepted here
             Case{18, "18,"},
             Case{19, nullptr},
             Case{0x736f6504, nullptr},          // lower-case code
             Case{0x4100410004, nullptr},        // a zero byte inside the code
             Case{0xff534f4504, nullptr},
         }) {
        SCOPED_TRACE(c.value);
        auto s = Symbol::from_u64(c.value);
        tovi::Bytes bytes;
        // The value is written little-endian, so `from_bin` must accept exactly what `from_u64`
        // accepts.
        bytes.write_le(c.value);
        tovi::ByteStream in(bytes.span());
        auto decoded = Symbol::from_bin(in);
        if (c.text) {
            ASSERT_TRUE(s.has_value());
            EXPECT_EQ(s->to_string(), c.text);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(*decoded, *s);
        } else {
            const std::string message =
                "invalid u64 representation: " + std::to_string(c.value) + " cannot be turned into a valid symbol";
            EXPECT_EQ(error_text(s), message);
            // The binary reader reports the same failure, wrapped with an "invalid symbol: "
            // prefix.
            EXPECT_EQ(error_text(decoded), "invalid symbol: " + message);
        }
    }
    tovi::Bytes out;
    Symbol::make("4,EOS")->to_bin(out);
    // Little-endian output puts the precision byte 04 first, then the code bytes, padded with
    // zeros to eight.
    EXPECT_EQ(out.to_hex(), "04454f5300000000");
}

TEST(Symbol, PrecisionIsTheScale) {
    // `precision()` is the scale 10 raised to the decimals: 0 decimals give 1, 4 give 10000.
    EXPECT_EQ(Symbol::make("0,A")->precision(), 1u);
    EXPECT_EQ(Symbol::make("4,EOS")->precision(), 10000u);
    EXPECT_EQ(Symbol::make("18,A")->precision(), 1000000000000000000u);
    EXPECT_EQ(Symbol::make("4,EOS")->decimals(), 4);
    // The constructor from a raw value checks nothing; here the low byte 0x19 is precision 25, and
    // `precision()` throws a Fatal.
    EXPECT_EQ(fatal_message([] { (void)Symbol(0x4119).precision(); }), "precision 25 should be <= 18");
    // Printing an asset needs the scale, so an out-of-range precision throws when the text is
    // built.
    EXPECT_EQ(fatal_message([] { (void)Asset(1, Symbol(19)).to_string(); }), "precision 19 should be <= 18");
}

TEST(Asset, FromStringAccepts) {
    struct Case {
        const char* text;
        std::int64_t amount;
        const char* symbol;
        const char* canonical;
    };
    for (auto c : {
             // The amount is an integer count of the smallest unit, and the symbol's precision is
             // the number of digits after the point: 1.0000 gives 10000 at precision 4.
             Case{"1.0000 EOS", 10000, "4,EOS", "1.0000 EOS"},
             Case{"  10 ABC  ", 10, "0,ABC", "10 ABC"},
             Case{"1.0  EOS", 10, "1,EOS", "1.0 EOS"},
             Case{"\xc2\xa0" "1.0 EOS\xe2\x80\x83", 10, "1,EOS", "1.0 EOS"},
             Case{"-0.5 EOS", -5, "1,EOS", "-0.5 EOS"},
             Case{"-1.5 EOS", -15, "1,EOS", "-1.5 EOS"},
             Case{"+1.5 EOS", 15, "1,EOS", "1.5 EOS"},
             Case{"-0.0005 EOS", -5, "4,EOS", "-0.0005 EOS"},
             Case{"0.00 ABC", 0, "2,ABC", "0.00 ABC"},
             Case{"5 XYZ", 5, "0,XYZ", "5 XYZ"},
             Case{"4611686018427387903 EOS", 4611686018427387903, "0,EOS", "4611686018427387903 EOS"},
             Case{"-4611686018427387903 EOS", -4611686018427387903, "0,EOS", "-4611686018427387903 EOS"},
             Case{"1.000000000000000000 A", 1000000000000000000, "18,A", "1.000000000000000000 A"},
             Case{"4.611686018427387903 A", 4611686018427387903, "18,A", "4.611686018427387903 A"},
             // Up to 18 digits are read in one pass, more by the general reader: both
             // sides of that line, and the other forms the one pass takes.
             Case{"999999999999999999 EOS", 999999999999999999, "0,EOS", "999999999999999999 EOS"},
             Case{"1000000000000000000 EOS", 1000000000000000000, "0,EOS", "1000000000000000000 EOS"},
             Case{"-99999999999999999.9 A", -999999999999999999, "1,A", "-99999999999999999.9 A"},
             Case{"-461168601842738790.3 A", -4611686018427387903, "1,A", "-461168601842738790.3 A"},
             Case{"000001.50 ABCDEFG", 150, "2,ABCDEFG", "1.50 ABCDEFG"},
             Case{"-0 Z", 0, "0,Z", "0 Z"},
         }) {
        SCOPED_TRACE(c.text);
        auto a = Asset::from_string(c.text);
        ASSERT_TRUE(a.has_value()) << error_text(a);
        EXPECT_EQ(a->amount(), c.amount);
        EXPECT_EQ(a->symbol().to_string(), c.symbol);
        EXPECT_EQ(a->to_string(), c.canonical);
        // An asset's JSON form is its canonical text as a string.
        EXPECT_EQ(a->to_json(), tovi::JsonValue(c.canonical));
    }
}

TEST(Asset, FromStringRejectsInStepOrder) {
    struct Case {
        const char* text;
        const char* message;
    };
    for (auto c : {
             Case{"1.0", "asset amount and symbol should be separated with space"},
             Case{"1.0\tEOS", "asset amount and symbol should be separated with space"},
             Case{" 1.0 ", "asset amount and symbol should be separated with space"},
             Case{"1. EOS", "missing decimal fraction after decimal point"},
             Case{". EOS", "missing decimal fraction after decimal point"},
             Case{"1.0 eos", "could not parse symbol from asset string: invalid char 'e' in symbol \"eos\""},
             Case{"1.0 ", "asset amount and symbol should be separated with space"},
             Case{"1 4,EOS", "could not parse symbol from asset string: invalid char '4' in symbol \"4,EOS\""},
             // The symbol is checked before the amount.
             Case{"abc eos", "could not parse symbol from asset string: invalid char 'e' in symbol \"eos\""},
             Case{"abc EOS", "could not parse amount for asset: invalid digit found in string"},
             Case{".5 EOS", "could not parse amount for asset: cannot parse integer from empty string"},
             Case{"1.2.3 EOS", "could not parse amount for asset: invalid digit found in string"},
             Case{"1.-5 EOS", "could not parse amount for asset: invalid digit found in string"},
             Case{"-1.-5 EOS", "could not parse amount for asset: invalid digit found in string"},
             Case{"1.+5 EOS", "could not parse amount for asset: invalid digit found in string"},
             Case{"9223372036854775808 EOS", "could not parse amount for asset: number too large to fit in target type"},
             Case{"4611686018427387904 EOS", "amount out of range, max is 2^62-1"},
             Case{"-4611686018427387904 EOS", "amount out of range, max is 2^62-1"},
             Case{"100000000000000000.00 EOS", "amount overflow for: 100000000000000000.00"},
             Case{"92233720368547758.08 EOS", "amount overflow for: 92233720368547758.08"},
             Case{"-92233720368547758.09 EOS", "amount overflow for: -92233720368547758.09"},
             Case{"92233720368547758.07 EOS", "amount out of range, max is 2^62-1"},
             Case{"0.0000000000000000001 EOS",
                  "could not parse symbol from asset string: given precision 19 should be <= max precision 18"},
             Case{"1.00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "0000000000000000000000000000000000000000000000000000000000 EOS",
                  "could not parse symbol from asset string: could not parse precision for symbol: number too large to "
                  "fit in target type"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_text(Asset::from_string(c.text)), c.message);
    }
}

TEST(Asset, TextOfExtremeAmounts) {
    const Symbol eos = *Symbol::make("4,EOS");
    // Printing does not range-check the amount, so the full 64-bit range prints, the minimum
    // included.
    EXPECT_EQ(Asset(std::numeric_limits<std::int64_t>::min(), eos).to_string(), "-922337203685477.5808 EOS");
    EXPECT_EQ(Asset(std::numeric_limits<std::int64_t>::max(), eos).to_string(), "922337203685477.5807 EOS");
    EXPECT_EQ(Asset(-10000, eos).to_string(), "-1.0000 EOS");
    // An empty code prints as nothing after the separating space.
    EXPECT_EQ(Asset(7, Symbol(4)).to_string(), "0.0007 ");
    // Codes that no text makes: bytes beyond ASCII, a zero byte inside.
    EXPECT_EQ(Asset(-15, Symbol(0x80ff01)).to_string(), "-1.5 \xc3\xbf\xc2\x80");
    // The low byte 0 is precision 0 and code 0x410042 gives 'B', NUL, 'A', so the text is six
    // characters.
    EXPECT_EQ(Asset(15, Symbol(0x41004200)).to_string(), std::string("15 B\0A", 6));
}

TEST(Asset, BinaryForm) {
    auto a = *Asset::from_string("1.0000 EOS");
    tovi::Bytes out;
    a.to_bin(out);
    // The amount comes first as eight little-endian bytes, 10000 = 0x2710, then the eight symbol
    // bytes.
    EXPECT_EQ(out.to_hex(), "102700000000000004454f5300000000");
    tovi::ByteStream in(out.span());
    auto back = Asset::from_bin(in);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, a);

    struct Case {
        const char* hex;
        const char* message;
    };
    for (auto c : {
             // 2^62 with 4,EOS.
             Case{"000000000000004004454f5300000000", "invalid asset: amount out of range, max is 2^62-1"},
             // -(2^62) with 4,EOS.
             Case{"00000000000000c004454f5300000000", "invalid asset: amount out of range, max is 2^62-1"},
             Case{"01000000000000001300000000000000",
                  "invalid symbol: invalid u64 representation: 19 cannot be turned into a valid symbol"},
             // Both bad: the symbol is checked first.
             Case{"00000000000000401300000000000000",
                  "invalid symbol: invalid u64 representation: 19 cannot be turned into a valid symbol"},
             Case{"01000000", "stream error: stream ended, tried to read 8 byte(s) but only 4 available"},
             Case{"0100000000000000045445", "stream error: stream ended, tried to read 8 byte(s) but only 3 available"},
         }) {
        SCOPED_TRACE(c.hex);
        auto bytes = from_hex(c.hex);
        tovi::ByteStream bad(bytes.span());
        // Each row must fail; a successful decode would print "<no error>".
        EXPECT_EQ(error_text(Asset::from_bin(bad)), c.message);
    }
}

TEST(ExtendedAsset, BinaryAndJsonForms) {
    ExtendedAsset ea{*Asset::from_string("1.0000 EOS"), *tovi::Name::make("eosio.token")};
    tovi::Bytes out;
    ea.to_bin(out);
    // The eight bytes after the asset are the contract name's raw value.
    EXPECT_EQ(out.to_hex(), "102700000000000004454f530000000000a6823403ea3055");
    tovi::ByteStream in(out.span());
    auto back = ExtendedAsset::from_bin(in);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, ea);
    // The JSON form is an object with `quantity` as the asset text and `contract` as the name
    // text.
    EXPECT_EQ(tovi::to_json_string(ea.to_json()), R"({"quantity":"1.0000 EOS","contract":"eosio.token"})");

    // Any contract value is taken as is; the asset is checked.
    auto any_name = from_hex("102700000000000004454f5300000000ffffffffffffffff");
    tovi::ByteStream in2(any_name.span());
    auto odd = ExtendedAsset::from_bin(in2);
    ASSERT_TRUE(odd.has_value());
    // The contract's raw value is kept bit for bit.
    EXPECT_EQ(odd->contract.value(), 0xffffffffffffffffu);

    auto bad_asset = from_hex("102700000000000013000000000000000000000000000000");
    tovi::ByteStream in3(bad_asset.span());
    // A bad symbol inside the asset is reported without an extended-asset prefix.
    EXPECT_EQ(error_text(ExtendedAsset::from_bin(in3)),
              "invalid symbol: invalid u64 representation: 19 cannot be turned into a valid symbol");
    // Twenty bytes hold the full 16-byte asset and only 4 of the 8 contract bytes.
    tovi::ByteStream in4(std::span(out.data(), 20));
    EXPECT_EQ(error_text(ExtendedAsset::from_bin(in4)),
              "stream error: stream ended, tried to read 8 byte(s) but only 4 available");
}

namespace {

// Records a test failure for unparsable text but still returns a default asset, so a case table
// can be built.
Asset asset(std::string_view text) {
    auto a = Asset::from_string(text);
    EXPECT_TRUE(a.has_value()) << text;
    return a ? *a : Asset();
}

// Returns the asset's text on success or the full error message on failure, so one expected column
// holds both.
template <class E>
std::string result_text(const tovi::Result<Asset, E>& r) {
    return r ? r->to_string() : tovi::full_error_message(r.error());
}

constexpr std::int64_t max_amount = Asset::max_amount;

}  // namespace

// Every operation at and just past both ends of the amount range: the range check
// answers, never a wrapped amount.
TEST(Asset, ArithmeticIsRangeChecked) {
    const Symbol eos = *Symbol::make("4,EOS");
    // `top` and `bottom` are ±(2^62-1), the two ends of the allowed amount range.
    const Asset top(max_amount, eos);
    const Asset bottom(-max_amount, eos);
    const Asset one(1, eos);
    const std::string out_of_range = "amount out of range, max is 2^62-1";
    struct Case {
        tovi::Result<Asset, tovi::InvalidAsset> result;
        std::string expected;
    };
    const Case cases[] = {
        {asset("1.0000 EOS").plus(asset("0.0001 EOS")), "1.0001 EOS"},
        {asset("1.0000 EOS").minus(asset("2.5000 EOS")), "-1.5000 EOS"},
        {asset("1.0000 EOS").negated(), "-1.0000 EOS"},
        {asset("1.5000 EOS").times(-3), "-4.5000 EOS"},
        {asset("1.0000 EOS").times(0), "0.0000 EOS"},
        {top.minus(bottom), out_of_range},
        {top.plus(one), out_of_range},
        {bottom.minus(one), out_of_range},
        {top.plus(Asset(0, eos)), top.to_string()},
        {bottom.negated(), top.to_string()},
        {top.times(2), out_of_range},
        {one.times(max_amount + 1), out_of_range},
        {top.times(std::numeric_limits<std::int64_t>::min()), out_of_range},
        {one.times(std::numeric_limits<std::int64_t>::max()), out_of_range},
        {Asset(0, eos).times(std::numeric_limits<std::int64_t>::min()), "0.0000 EOS"},
        // Division rounds toward negative infinity.
        {asset("1.0000 EOS").floor_div(3), "0.3333 EOS"},
        {asset("-1.0000 EOS").floor_div(3), "-0.3334 EOS"},
        {asset("1.0000 EOS").floor_div(-3), "-0.3334 EOS"},
        {asset("-1.0000 EOS").floor_div(-3), "0.3333 EOS"},
        {asset("-0.0005 EOS").floor_div(2), "-0.0003 EOS"},
        {bottom.floor_div(-1), top.to_string()},
        {one.floor_div(std::numeric_limits<std::int64_t>::min()), "-0.0001 EOS"},
        {one.floor_div(0), "asset divided by zero"},
        {asset("1 EOS").plus(asset("1.0000 EOS")), "assets of different symbols: 0,EOS and 4,EOS"},
        {asset("1.0000 EOS").minus(asset("1.0000 SYS")), "assets of different symbols: 4,EOS and 4,SYS"},
        {Asset::from_units(max_amount, eos), top.to_string()},
        {Asset::from_units(-max_amount - 1, eos), out_of_range},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(result_text(cases[i].result), cases[i].expected);
    }
    // `compare` returns a result: an ordering for matching symbols, an error otherwise.
    EXPECT_EQ(asset("1.0000 EOS").compare(asset("2.0000 EOS")), std::strong_ordering::less);
    EXPECT_EQ(error_text(asset("1.0000 EOS").compare(asset("1.000 EOS"))),
              "assets of different symbols: 4,EOS and 3,EOS");
}

// Decimal texts as Python's Decimal and int write them: exact, or refused.
TEST(Asset, FromDecimalIsExact) {
    const Symbol eos = *Symbol::make("4,EOS");
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string out_of_range = "amount out of range, max is 2^62-1";
    const Case cases[] = {
        {"1", "1.0000 EOS"},
        {"-1.5", "-1.5000 EOS"},
        {"+0.0001", "0.0001 EOS"},
        {"1.00000000", "1.0000 EOS"},  // trailing zeros need no decimals
        {"1E+3", "1000.0000 EOS"},
        {"1.5e-3", "0.0015 EOS"},
        {"12345E-4", "1.2345 EOS"},
        {"0E-100", "0.0000 EOS"},
        {"-0", "0.0000 EOS"},
        {"0E+999999999999999999999", "0.0000 EOS"},
        {".5", "0.5000 EOS"},
        {"5.", "5.0000 EOS"},
        {"461168601842738.7903", "461168601842738.7903 EOS"},
        {"-461168601842738.7903", "-461168601842738.7903 EOS"},
        {"461168601842738.7904", out_of_range},
        {"1E+15", out_of_range},
        {"99999999999999999999", out_of_range},
        {"1E+999999999999999999999", out_of_range},
        {"0.00001", "amount 0.00001 needs more decimals than the symbol's precision 4"},
        {"1.00001000", "amount 1.00001000 needs more decimals than the symbol's precision 4"},
        {"1E-999999999999999999999", "amount 1E-999999999999999999999 needs more decimals than the symbol's precision 4"},
        {"", "not a finite decimal number: "},
        {"NaN", "not a finite decimal number: NaN"},
        {"-Infinity", "not a finite decimal number: -Infinity"},
        {"1.2.3", "not a finite decimal number: 1.2.3"},
        {"1e", "not a finite decimal number: 1e"},
        {" 1", "not a finite decimal number:  1"},
        {"1_000", "not a finite decimal number: 1_000"},
        {".", "not a finite decimal number: ."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(result_text(Asset::from_decimal(c.text, eos)), c.expected);
    }
    // Precision 0 and precision 18 both reach the exact top of the range.
    EXPECT_EQ(result_text(Asset::from_decimal("4611686018427387903", *Symbol::make("0,X"))), "4611686018427387903 X");
    EXPECT_EQ(result_text(Asset::from_decimal("4.611686018427387903", *Symbol::make("18,X"))),
              "4.611686018427387903 X");
    // `amount_string` is the number alone, without the symbol.
    EXPECT_EQ(asset("-0.0005 EOS").amount_string(), "-0.0005");
}
