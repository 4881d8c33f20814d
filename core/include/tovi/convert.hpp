// Conversion of JSON values and plain text to numbers, text and objects, with the
// error type ConversionError. Integer widths run from 8 to 128 bits; every integer
// reading is decimal, except JSON strings starting with "0x", which are hexadecimal.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "tovi/bytes.hpp"
#include "tovi/error.hpp"
#include "tovi/json.hpp"

namespace tovi {

using int128 = __int128;
using uint128 = unsigned __int128;

// The integer types every conversion here supports.
template <class T>
concept IntWidth = std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::uint8_t> ||
                   std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::uint16_t> ||
                   std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint32_t> ||
                   std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                   std::is_same_v<T, int128> || std::is_same_v<T, uint128>;
template <class T>
concept SignedWidth = IntWidth<T> && std::numeric_limits<T>::is_signed;
template <class T>
concept UnsignedWidth = IntWidth<T> && !std::numeric_limits<T>::is_signed;
template <class T>
concept FloatWidth = std::is_same_v<T, float> || std::is_same_v<T, double>;

// Short type names used in conversion messages.
template <class T>
inline constexpr std::string_view short_type_name = {};
template <> inline constexpr std::string_view short_type_name<std::int8_t> = "i8";
template <> inline constexpr std::string_view short_type_name<std::uint8_t> = "u8";
template <> inline constexpr std::string_view short_type_name<std::int16_t> = "i16";
template <> inline constexpr std::string_view short_type_name<std::uint16_t> = "u16";
template <> inline constexpr std::string_view short_type_name<std::int32_t> = "i32";
template <> inline constexpr std::string_view short_type_name<std::uint32_t> = "u32";
template <> inline constexpr std::string_view short_type_name<std::int64_t> = "i64";
template <> inline constexpr std::string_view short_type_name<std::uint64_t> = "u64";
template <> inline constexpr std::string_view short_type_name<int128> = "i128";
template <> inline constexpr std::string_view short_type_name<uint128> = "u128";
template <> inline constexpr std::string_view short_type_name<float> = "f32";
template <> inline constexpr std::string_view short_type_name<double> = "f64";
inline constexpr std::string_view float128_type_name = "f128";
inline constexpr std::string_view string_type_name = "string";
inline constexpr std::string_view object_type_name = "object";

// The error of decimal integer parsing.
class ParseIntError final : public Error {
public:
    enum class Kind { Empty, InvalidDigit, PosOverflow, NegOverflow };
    explicit ParseIntError(Kind k) noexcept : kind(k) {}
    std::string message() const override;
    Kind kind;
};

// The error of decimal float parsing.
class ParseFloatError final : public Error {
public:
    enum class Kind { Empty, Invalid };
    explicit ParseFloatError(Kind k) noexcept : kind(k) {}
    std::string message() const override;
    Kind kind;
};

// A number that does not fit the target integer width.
class IntRangeError final : public Error {
public:
    std::string message() const override;
};

class ConversionError final : public Error {
public:
    enum class Kind { Int, HexInt, HexDecode, IntPrecision, Float, FloatPrecision, IncompatibleVariantTypes };

    static ConversionError int_error(std::string_view repr, std::string_view target, ParseIntError source);
    static ConversionError hex_int(std::string_view repr, std::string_view target);
    static ConversionError hex_decode(std::string_view repr, HexError source);
    static ConversionError int_precision(int128 value, std::string_view target_type);
    static ConversionError float_error(std::string_view repr, ParseFloatError source);
    static ConversionError float_precision(double value);
    static ConversionError incompatible(std::string_view type_name, JsonValue value);

    std::string message() const override;

    Kind kind;
    std::string repr;         // Int, HexInt, HexDecode, Float: the text given
    std::string target;       // Int, HexInt: `target`; IntPrecision: `target_type`;
                              // IncompatibleVariantTypes: `typename`
    int128 int_value = 0;     // IntPrecision: `value`
    double float_value = 0;   // FloatPrecision: `value`
    JsonValue value;          // IncompatibleVariantTypes: `value`, an owned copy

private:
    explicit ConversionError(Kind k) : kind(k) {}
};

// The templates below are instantiated in the library for exactly the widths above.

// Decimal integer text: optional '+' (or '-' for signed widths), then one or more
// digits; leading zeros allowed, nothing else.
template <IntWidth T>
Result<T, ParseIntError> parse_int(std::string_view text);

// Hex digits (without "0x"): optional '+', then one or more hex digits of either case,
// read as an unsigned number of T's width; signed widths take the same bits as a
// two's-complement value ("ff" is -1 for int8). Nothing when the text is not such
// digits or needs more bits.
template <IntWidth T>
std::optional<T> parse_hex_int(std::string_view digits);

// Decimal float text: optional sign, digits with an optional '.' and fraction and an
// optional exponent, or inf, infinity, nan in any case. Out-of-range values become
// infinity or zero.
template <FloatWidth T>
Result<T, ParseFloatError> parse_float(std::string_view text);

// Text to integer, decimal only; errors are Int.
template <IntWidth T>
Result<T, ConversionError> str_to_int(std::string_view text);

// JSON value to signed integer: numbers in the signed 64-bit range, decimal strings,
// "0x" hex strings (two's complement).
template <SignedWidth T>
Result<T, ConversionError> json_to_int(const JsonValue& value);

// JSON value to unsigned integer: non-negative numbers, decimal strings, "0x" hex strings.
template <UnsignedWidth T>
Result<T, ConversionError> json_to_uint(const JsonValue& value);

// JSON value to float: numbers, and strings parsed as decimal float text. A number
// too large for a single float is an error; a string is not (it reads as infinity).
template <FloatWidth T>
Result<T, ConversionError> json_to_float(const JsonValue& value);

// The text of a JSON string (a view into `value`).
Result<std::string_view, ConversionError> json_to_str(const JsonValue& value);

// The object of a JSON object (pointing into `value`, never null on success).
Result<const JsonObject*, ConversionError> json_to_object(const JsonValue& value);

// Decimal text of 128-bit integers ('-' for negatives).
std::string int128_to_string(int128 value);
std::string uint128_to_string(uint128 value);

// Removes Unicode white space (the White_Space property: tab to carriage return,
// space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000) from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace tovi
