/*
 * Turns text and JSON values into integers and floats of fixed widths, and also prints 128-bit
 * integers and trims white space. parse_int, parse_hex_int and parse_float work on bare text and
 * report why it failed. str_to_int and the json_to_* functions build on them and turn each failure
 * into a ConversionError that keeps the input and names the target type. The JSON readers choose a
 * path by the value's type, so a plain number, a big number and a string can each reach the same
 * target. The templates are instantiated at the end of the file for the ten integer types and for
 * float and double.
 */
#include "tovi/convert.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "json/text_codec.hpp"
#include "tovi/crypto.hpp"

namespace tovi {
namespace {

// The 128-bit types map through explicit specializations rather than through std::make_unsigned.
template <class T>
struct UnsignedOf {
    using type = std::make_unsigned_t<T>;
};
template <>
struct UnsignedOf<int128> {
    using type = uint128;
};
template <>
struct UnsignedOf<uint128> {
    using type = uint128;
};
template <class T>
using Unsigned = typename UnsignedOf<T>::type;

// The second argument must already be lower case; only ASCII capitals in the first are folded, so
// "InF" equals "inf".
bool equals_ignore_case(std::string_view a, std::string_view lower) noexcept {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Checks the unsigned decimal form: digits with an optional '.' and fraction (at least
// one digit in all), then an optional exponent with at least one digit.
bool valid_decimal_float(std::string_view s) noexcept {
    std::size_t i = 0, mantissa_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
    }
    // Digits on both sides of the point are counted together, so ".5" and "5." pass but "." does
    // not.
    if (mantissa_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    // Anything left after the number, such as a second point or a sign, makes the text invalid.
    return i == s.size();
}

// For valid decimal text whose value was out of range: true when it is too large
// (the decimal exponent of its leading non-zero digit is not negative), false when
// it is too small.
bool decimal_overflows(std::string_view s) noexcept {
    long lead = 0;
    bool found = false;
    std::size_t i = 0;
    long int_digits = 0;
    while (i < s.size() && is_digit(s[i])) {
        if (!found && s[i] != '0') {
            found = true;
            lead = -int_digits;  // completed once the integer digits are counted
        }
        ++int_digits, ++i;
    }
    // For "00120" the leading '1' comes at index 2 of 5 digits, so lead = -2 + 4 = 2, the exponent
    // in 1.2e2.
    if (found) lead += int_digits - 1;
    if (i < s.size() && s[i] == '.') {
        ++i;
        long k = 0;
        while (i < s.size() && is_digit(s[i])) {
            if (!found && s[i] != '0') {
                found = true;
                // In the fraction, digit k (counting from 0) has exponent -(k+1), so "0.004" gives
                // -3.
                lead = -(k + 1);
            }
            ++k, ++i;
        }
    }
    long exponent = 0;
    // The caller passes only text that valid_decimal_float accepted, so at least one digit follows
    // the 'e' and its optional sign.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool neg = false;
        if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
        for (; i < s.size(); ++i)
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
        if (neg) exponent = -exponent;
    }
    // "1e400" has lead 0 and exponent 400, so it counts as too large; "1e-400" sums to -400 and
    // counts as too small.
    return lead + exponent >= 0;
}

}  // namespace

std::string ParseIntError::message() const {
    switch (kind) {
        case Kind::Empty: return "cannot parse integer from empty string";
        case Kind::InvalidDigit: return "invalid digit found in string";
        case Kind::PosOverflow: return "number too large to fit in target type";
        case Kind::NegOverflow: return "number too small to fit in target type";
    }
    return {};
}

std::string ParseFloatError::message() const {
    switch (kind) {
        case Kind::Empty: return "cannot parse float from empty string";
        case Kind::Invalid: return "invalid float literal";
    }
    return {};
}

std::string IntRangeError::message() const { return "out of range integral type conversion attempted"; }

ConversionError ConversionError::int_error(std::string_view repr, std::string_view target, ParseIntError source) {
    ConversionError e(Kind::Int);
    e.repr = repr;
    e.target = target;
    e.set_source(source);
    return e;
}

ConversionError ConversionError::hex_int(std::string_view repr, std::string_view target) {
    ConversionError e(Kind::HexInt);
    e.repr = repr;
    e.target = target;
    return e;
}

ConversionError ConversionError::hex_decode(std::string_view repr, HexError source) {
    ConversionError e(Kind::HexDecode);
    e.repr = repr;
    e.set_source(std::move(source));
    return e;
}

// Records the number that did not fit and gives it an IntRangeError as its source.
ConversionError ConversionError::int_precision(int128 value, std::string_view target_type) {
    ConversionError e(Kind::IntPrecision);
    e.int_value = value;
    e.target = target_type;
    e.set_source(IntRangeError{});
    return e;
}

ConversionError ConversionError::float_error(std::string_view repr, ParseFloatError source) {
    ConversionError e(Kind::Float);
    e.repr = repr;
    e.set_source(source);
    return e;
}

// Only the value is kept; message prints it in plain notation.
ConversionError ConversionError::float_precision(double value) {
    ConversionError e(Kind::FloatPrecision);
    e.float_value = value;
    return e;
}

ConversionError ConversionError::incompatible(std::string_view type_name, JsonValue value) {
    ConversionError e(Kind::IncompatibleVariantTypes);
    e.target = type_name;
    e.value = std::move(value);
    return e;
}

// Inputs are quoted through quote_input; for HexDecode the detail is left to the source error.
std::string ConversionError::message() const {
    switch (kind) {
        case Kind::Int: return "invalid integer: " + quote_input(repr, "", "") + " - target type: " + target;
        case Kind::HexInt: return "invalid hex integer: " + quote_input(repr, "", "") + " - target type: " + target;
        case Kind::HexDecode: return "invalid hex representation";
        case Kind::IntPrecision:
            return "integer out of range: cannot fit " + int128_to_string(int_value) + " in a `" + target + "`";
        case Kind::Float: return "invalid float: " + quote_input(repr, "", "");
        case Kind::FloatPrecision: return "float out of range, cannot convert to f32: " + format_float_plain(float_value);
        case Kind::IncompatibleVariantTypes:
            return "cannot convert given variant " + quote_input(shown_json(value), "", "") + " to type \"" +
                   target + "\"";
    }
    return {};
}

template <IntWidth T>
Result<T, ParseIntError> parse_int(std::string_view text) {
    using K = ParseIntError::Kind;
    if (text.empty()) return std::unexpected(ParseIntError(K::Empty));
    bool negative = false;
    std::size_t i = 0;
    if (text[0] == '+' || text[0] == '-') {
        // A sign with nothing after it is an invalid digit, not empty input.
        if (text.size() == 1) return std::unexpected(ParseIntError(K::InvalidDigit));
        if (text[0] == '-') {
            // For an unsigned T any minus sign is rejected, so "-0" fails as well.
            if constexpr (!std::numeric_limits<T>::is_signed) return std::unexpected(ParseIntError(K::InvalidDigit));
            negative = true;
        }
        i = 1;
    }
    // Each character is checked before the overflow of taking it in, so the first
    // fault from the left decides the error.
    T result = 0;
    for (; i < text.size(); ++i) {
        // Characters below '0' wrap around to large unsigned values, so a single comparison
        // rejects both sides of the digit range.
        const unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
        if (digit > 9) return std::unexpected(ParseIntError(K::InvalidDigit));
        const T d = static_cast<T>(digit);
        // Negative numbers are built by subtracting digits, so the most negative value fits: for
        // int8, "-128" goes -1, -12, -128 and never needs +128.
        if (negative) {
            if (__builtin_mul_overflow(result, T(10), &result) || __builtin_sub_overflow(result, d, &result))
                return std::unexpected(ParseIntError(K::NegOverflow));
        } else {
            if (__builtin_mul_overflow(result, T(10), &result) || __builtin_add_overflow(result, d, &result))
                return std::unexpected(ParseIntError(K::PosOverflow));
        }
    }
    return result;
}

template <IntWidth T>
std::optional<T> parse_hex_int(std::string_view digits) {
    using U = Unsigned<T>;
    // Accepts an optional '+' but no '-', and fails when nothing follows it.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    U result = 0;
    for (char c : digits) {
        const int v = text::hex_value(c);
        if (v < 0) return std::nullopt;
        // Overflow is checked in the unsigned type, so for int8 "ff" is accepted and the cast
        // below turns it into -1, while "100" fails.
        if (__builtin_mul_overflow(result, U(16), &result) || __builtin_add_overflow(result, U(v), &result))
            return std::nullopt;
    }
    return static_cast<T>(result);  // modular: the two's-complement reading for signed T
}

template <FloatWidth T>
Result<T, ParseFloatError> parse_float(std::string_view text) {
    using K = ParseFloatError::Kind;
    if (text.empty()) return std::unexpected(ParseFloatError(K::Empty));
    bool negative = false;
    std::string_view body = text;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    T value;
    // These words are matched after the sign and without regard to case, so "-Infinity" gives
    // negative infinity.
    if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity")) {
        value = std::numeric_limits<T>::infinity();
    } else if (equals_ignore_case(body, "nan")) {
        value = std::numeric_limits<T>::quiet_NaN();
    } else {
        if (!valid_decimal_float(body)) return std::unexpected(ParseFloatError(K::Invalid));
        auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
        // Out of range is not an error here: a value that is too large becomes infinity and one
        // that is too small becomes zero, and the sign is applied afterwards.
        if (ec == std::errc::result_out_of_range)
            value = decimal_overflows(body) ? std::numeric_limits<T>::infinity() : T(0);
        else if (ec != std::errc() || ptr != body.data() + body.size())
            return std::unexpected(ParseFloatError(K::Invalid));
    }
    return negative ? -value : value;
}

template <IntWidth T>
Result<T, ConversionError> str_to_int(std::string_view text) {
    // On failure the error keeps the original text and the short name of T.
    auto r = parse_int<T>(text);
    if (!r) return std::unexpected(ConversionError::int_error(text, short_type_name<T>, r.error()));
    return *r;
}

template <SignedWidth T>
Result<T, ConversionError> json_to_int(const JsonValue& value) {
    constexpr std::string_view name = short_type_name<T>;
    switch (value.type()) {
        case JsonValue::Type::Uint: {
            const std::uint64_t u = value.as_uint();
            // Only numbers in the signed 64-bit range count as signed integers for the
            // widths up to 64 bits; a 128-bit integer takes every unsigned 64-bit number.
            if constexpr (!std::is_same_v<T, int128>)
                if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) break;
            // A uint64 above T's maximum fails as an IntPrecision error, for example 200 into
            // int8.
            if (static_cast<int128>(u) > static_cast<int128>(std::numeric_limits<T>::max()))
                return std::unexpected(ConversionError::int_precision(u, name));
            return static_cast<T>(u);
        }
        case JsonValue::Type::Int: {
            const std::int64_t i = value.as_int();
            if (static_cast<int128>(i) < static_cast<int128>(std::numeric_limits<T>::min()))
                return std::unexpected(ConversionError::int_precision(i, name));
            return static_cast<T>(i);
        }
        case JsonValue::Type::BigNumber:
            // Integers beyond 64 bits fill 128-bit integers; nothing narrower takes them.
            if constexpr (std::is_same_v<T, int128>)
                if (value.is_big_integer())
                    if (auto r = parse_int<int128>(value.as_big_number())) return *r;
            break;
        case JsonValue::Type::String: {
            std::string_view s = value.as_string();
            // A "0x" prefix selects hex, which wraps in two's complement; any other string goes to
            // the decimal parser, which takes a sign.
            if (s.starts_with("0x")) {
                auto r = parse_hex_int<T>(s.substr(2));
                if (!r) return std::unexpected(ConversionError::hex_int(s.substr(2), name));
                return *r;
            }
            return str_to_int<T>(s);
        }
        default: break;
    }
    // Reached for every JSON type without a case above, and for values those cases turned away,
    // such as a uint64 above the int64 maximum when T is narrower than 128 bits.
    return std::unexpected(ConversionError::incompatible(name, value));
}

template <UnsignedWidth T>
Result<T, ConversionError> json_to_uint(const JsonValue& value) {
    constexpr std::string_view name = short_type_name<T>;
    switch (value.type()) {
        case JsonValue::Type::Uint: {
            const std::uint64_t u = value.as_uint();
            if (static_cast<uint128>(u) > static_cast<uint128>(std::numeric_limits<T>::max()))
                return std::unexpected(ConversionError::int_precision(u, name));
            return static_cast<T>(u);
        }
        case JsonValue::Type::BigNumber:
            // Only uint128 reads big numbers; for it, a value that is not a big integer or that
            // overflows falls to the incompatible error.
            if constexpr (std::is_same_v<T, uint128>)
                if (value.is_big_integer())
                    if (auto r = parse_int<uint128>(value.as_big_number())) return *r;
            break;
        case JsonValue::Type::String: {
            std::string_view s = value.as_string();
            if (s.starts_with("0x")) {
                auto r = parse_hex_int<T>(s.substr(2));
                if (!r) return std::unexpected(ConversionError::hex_int(s, name));
                return *r;
            }
            return str_to_int<T>(s);
        }
        // Negative JSON integers have no case here, so they fail as incompatible rather than as
        // out of range.
        default: break;
    }
    return std::unexpected(ConversionError::incompatible(name, value));
}

template <FloatWidth T>
Result<T, ConversionError> json_to_float(const JsonValue& value) {
    double d;
    switch (value.type()) {
        // Integers first become the nearest double; for float, that double is narrowed below.
        case JsonValue::Type::Uint: d = static_cast<double>(value.as_uint()); break;
        case JsonValue::Type::Int: d = static_cast<double>(value.as_int()); break;
        case JsonValue::Type::Double: d = value.as_double(); break;
        case JsonValue::Type::BigNumber: {
            // Integers beyond 64 bits take the nearest double; a number beyond the double
            // range has no value of either width.
            const std::string& text = value.as_big_number();
            const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
            if (r.ec != std::errc{} || std::isinf(d))
                return std::unexpected(ConversionError::incompatible(short_type_name<T>, value));
            break;
        }
        case JsonValue::Type::String: {
            // Strings are parsed straight into T, so "1e39" gives float infinity here rather than
            // a precision error.
            auto r = parse_float<T>(value.as_string());
            if (!r) return std::unexpected(ConversionError::float_error(value.as_string(), r.error()));
            return *r;
        }
        default: return std::unexpected(ConversionError::incompatible(short_type_name<T>, value));
    }
    if constexpr (std::is_same_v<T, float>) {
        // From this magnitude on (half an ulp above the largest single) the nearest
        // single is infinity; the cast below is only done where it is defined.
        constexpr double limit = 0x1.ffffffp127;
        if (std::isinf(d) || std::fabs(d) >= limit) return std::unexpected(ConversionError::float_precision(d));
        return static_cast<float>(d);
    } else {
        return d;
    }
}

// Any value that is not a string fails, with the string type's name as the target.
Result<std::string_view, ConversionError> json_to_str(const JsonValue& value) {
    if (const std::string* s = value.if_string()) return std::string_view(*s);
    return std::unexpected(ConversionError::incompatible(string_type_name, value));
}

Result<const JsonObject*, ConversionError> json_to_object(const JsonValue& value) {
    if (const JsonObject* o = value.if_object()) return o;
    return std::unexpected(ConversionError::incompatible(object_type_name, value));
}

// Writes digits backwards from the end of a 40-byte buffer, and the largest uint128 has 39 digits;
// the do loop makes zero print as "0".
std::string uint128_to_string(uint128 value) {
    char buf[40];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(p, buf + sizeof buf);
}

std::string int128_to_string(int128 value) {
    if (value >= 0) return uint128_to_string(static_cast<uint128>(value));
    // Negates in unsigned arithmetic so that even the most negative int128 has a magnitude: 0 -
    // (uint128)v is 2^127 for it.
    return "-" + uint128_to_string(uint128(0) - static_cast<uint128>(value));
}

std::string_view trim_white_space(std::string_view text) noexcept {
    // Length of the white-space character at the start of s, or 0.
    auto leading = [](std::string_view s) -> std::size_t {
        if (s.empty()) return 0;
        const auto b0 = static_cast<unsigned char>(s[0]);
        // Tab through carriage return and space take one byte; C2 85 and C2 A0 are U+0085 and
        // U+00A0.
        if ((b0 >= 0x09 && b0 <= 0x0d) || b0 == 0x20) return 1;
        if (s.size() >= 2 && b0 == 0xc2) {
            const auto b1 = static_cast<unsigned char>(s[1]);
            return b1 == 0x85 || b1 == 0xa0 ? 2 : 0;
        }
        if (s.size() < 3) return 0;
        const auto b1 = static_cast<unsigned char>(s[1]);
        const auto b2 = static_cast<unsigned char>(s[2]);
        // The code point is assembled first but used only when the bytes form a three-byte
        // sequence with a lead byte from E0 to EF.
        const unsigned cp = (b0 & 0x0fu) << 12 | (b1 & 0x3fu) << 6 | (b2 & 0x3fu);
        if ((b0 & 0xf0) != 0xe0 || (b1 & 0xc0) != 0x80 || (b2 & 0xc0) != 0x80) return 0;
        const bool ws = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 ||
                        cp == 0x202f || cp == 0x205f || cp == 0x3000;
        return ws ? 3 : 0;
    };
    while (std::size_t n = leading(text)) text.remove_prefix(n);
    while (!text.empty()) {
        // The last character starts at most three bytes before the end.
        std::size_t n = 0;
        // Tries suffixes of one, two and three bytes, shortest first, and strips the first one
        // that is a whole white-space character; "x" followed by U+3000 loses its last three
        // bytes.
        for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
            if (leading(text.substr(text.size() - len)) == len) {
                n = len;
                break;
            }
        }
        // A last character that is not white space ends the trimming.
        if (n == 0) break;
        text.remove_suffix(n);
    }
    return text;
}

// Explicit instantiations for each integer width, so these templates can be defined in this file
// and used from others.
#define TOVI_CONVERT_INSTANTIATE(T)                                           \
    template Result<T, ParseIntError> parse_int<T>(std::string_view);         \
    template std::optional<T> parse_hex_int<T>(std::string_view);             \
    template Result<T, ConversionError> str_to_int<T>(std::string_view);
TOVI_CONVERT_INSTANTIATE(std::int8_t)
TOVI_CONVERT_INSTANTIATE(std::uint8_t)
TOVI_CONVERT_INSTANTIATE(std::int16_t)
TOVI_CONVERT_INSTANTIATE(std::uint16_t)
TOVI_CONVERT_INSTANTIATE(std::int32_t)
TOVI_CONVERT_INSTANTIATE(std::uint32_t)
TOVI_CONVERT_INSTANTIATE(std::int64_t)
TOVI_CONVERT_INSTANTIATE(std::uint64_t)
TOVI_CONVERT_INSTANTIATE(int128)
TOVI_CONVERT_INSTANTIATE(uint128)
#undef TOVI_CONVERT_INSTANTIATE

template Result<std::int8_t, ConversionError> json_to_int<std::int8_t>(const JsonValue&);
template Result<std::int16_t, ConversionError> json_to_int<std::int16_t>(const JsonValue&);
template Result<std::int32_t, ConversionError> json_to_int<std::int32_t>(const JsonValue&);
template Result<std::int64_t, ConversionError> json_to_int<std::int64_t>(const JsonValue&);
template Result<int128, ConversionError> json_to_int<int128>(const JsonValue&);
template Result<std::uint8_t, ConversionError> json_to_uint<std::uint8_t>(const JsonValue&);
template Result<std::uint16_t, ConversionError> json_to_uint<std::uint16_t>(const JsonValue&);
template Result<std::uint32_t, ConversionError> json_to_uint<std::uint32_t>(const JsonValue&);
template Result<std::uint64_t, ConversionError> json_to_uint<std::uint64_t>(const JsonValue&);
template Result<uint128, ConversionError> json_to_uint<uint128>(const JsonValue&);
// The float parser and the JSON float reader exist only for float and double.
template Result<float, ParseFloatError> parse_float<float>(std::string_view);
template Result<double, ParseFloatError> parse_float<double>(std::string_view);
template Result<float, ConversionError> json_to_float<float>(const JsonValue&);
template Result<double, ConversionError> json_to_float<double>(const JsonValue&);

}  // namespace tovi
