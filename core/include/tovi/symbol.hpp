// Token symbols. A symbol code is up to seven letters 'A'-'Z' packed into 64 bits,
// first letter in the lowest byte ("EOS" is 0x534f45). A symbol adds the precision
// (number of decimal places, 0 to 18) in its lowest byte: "4,EOS" is 0x534f4504.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tovi/bytes.hpp"
#include "tovi/convert.hpp"
#include "tovi/error.hpp"
#include "tovi/json.hpp"

namespace tovi {

class InvalidSymbol final : public Error {
public:
    enum class Kind {
        Empty, TooLong, MissingComma, CharError, ParsePrecisionError, PrecisionError, InvalidU64Representation
    };
    static InvalidSymbol empty() { return InvalidSymbol(Kind::Empty); }
    static InvalidSymbol too_long(std::string_view name);
    static InvalidSymbol missing_comma() { return InvalidSymbol(Kind::MissingComma); }
    static InvalidSymbol char_error(std::string_view symbol, char32_t c);
    static InvalidSymbol parse_precision_error(ParseIntError source);
    static InvalidSymbol precision_error(std::uint8_t given, std::uint8_t max);
    static InvalidSymbol invalid_u64_representation(std::uint64_t value);
    std::string message() const override;

    Kind kind;
    std::string name;         // TooLong: the code given
    std::string symbol;       // CharError: the code given
    char32_t c = 0;           // CharError: the first offending byte, taken as a code point
    std::uint8_t given = 0;   // PrecisionError
    std::uint8_t max = 0;     // PrecisionError
    std::uint64_t value = 0;  // InvalidU64Representation

private:
    explicit InvalidSymbol(Kind k) : kind(k) {}
};

// The text of any 64-bit code value: its bytes from the lowest up to the highest
// non-zero one, each byte b as the character U+00bb (UTF-8 encoded). 0 gives "".
std::string symbol_code_to_string(std::uint64_t code);

class SymbolCode {
public:
    static constexpr std::size_t max_length = 7;

    constexpr SymbolCode() noexcept = default;
    // Any value; only make() checks.
    constexpr explicit SymbolCode(std::uint64_t value) noexcept : value_(value) {}

    // 1 to 7 bytes, each 'A' to 'Z'; no trimming.
    static Result<SymbolCode, InvalidSymbol> make(std::string_view text);

    constexpr std::uint64_t value() const noexcept { return value_; }
    std::string to_string() const { return symbol_code_to_string(value_); }
    JsonValue to_json() const { return JsonValue(to_string()); }

    void to_bin(Bytes& out) const { out.write_le(value_); }
    // Any 64-bit value is accepted unchanged.
    static Result<SymbolCode, SerializeError> from_bin(ByteStream& in);

    friend constexpr bool operator==(SymbolCode, SymbolCode) noexcept = default;

private:
    std::uint64_t value_ = 0;
};

class Symbol {
public:
    static constexpr std::uint8_t max_precision = 18;

    constexpr Symbol() noexcept = default;
    // Any value, unchecked: use make() or from_u64() for outside data.
    constexpr explicit Symbol(std::uint64_t value) noexcept : value_(value) {}

    // "{precision},{code}": white space around the whole text is ignored, none around
    // the comma.
    static Result<Symbol, InvalidSymbol> make(std::string_view text);
    // A precision of at most 18 and a code of letters 'A' to 'Z' only (an empty code
    // is accepted here).
    static Result<Symbol, InvalidSymbol> from_u64(std::uint64_t value);

    constexpr std::uint64_t value() const noexcept { return value_; }
    // The number of decimal places (the precision byte).
    constexpr std::uint8_t decimals() const noexcept { return static_cast<std::uint8_t>(value_ & 0xff); }
    // The scale 10^decimals (1 for 0 decimals, 10000 for 4).
    std::uint64_t precision() const;
    constexpr SymbolCode code() const noexcept { return SymbolCode(value_ >> 8); }

    std::string to_string() const;
    JsonValue to_json() const { return JsonValue(to_string()); }

    void to_bin(Bytes& out) const { out.write_le(value_); }
    // Checks the value as from_u64 does.
    static Result<Symbol, SerializeError> from_bin(ByteStream& in);

    friend constexpr bool operator==(Symbol, Symbol) noexcept = default;

private:
    std::uint64_t value_ = 0;
};

}  // namespace tovi
