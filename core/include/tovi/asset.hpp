// Assets: a signed amount counted in units of 10^-p of a token, and the token's symbol
// (precision p). Text form "1.0000 EOS"; binary form: 8-byte amount, then the symbol.
// Extended assets add the account of the token contract.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "tovi/bytes.hpp"
#include "tovi/convert.hpp"
#include "tovi/error.hpp"
#include "tovi/json.hpp"
#include "tovi/name.hpp"
#include "tovi/symbol.hpp"

namespace tovi {

class InvalidAsset final : public Error {
public:
    enum class Kind {
        MissingSpace, MissingDecimal, ParseAmount, AmountOverflow, AmountOutOfRange, InvalidSymbol,
        SymbolMismatch, DivisionByZero, InvalidDecimal, TooManyDecimals
    };
    static InvalidAsset missing_space() { return InvalidAsset(Kind::MissingSpace); }
    static InvalidAsset missing_decimal() { return InvalidAsset(Kind::MissingDecimal); }
    static InvalidAsset parse_amount(ParseIntError source);
    static InvalidAsset amount_overflow(std::string_view amount);
    static InvalidAsset amount_out_of_range() { return InvalidAsset(Kind::AmountOutOfRange); }
    static InvalidAsset invalid_symbol(tovi::InvalidSymbol source);
    // Two assets of different symbols met in arithmetic or ordering.
    static InvalidAsset symbol_mismatch(std::string left, std::string right);
    static InvalidAsset division_by_zero() { return InvalidAsset(Kind::DivisionByZero); }
    // A decimal number's text that is no finite decimal.
    static InvalidAsset invalid_decimal(std::string_view text);
    // A decimal number that needs more decimals than the symbol has.
    static InvalidAsset too_many_decimals(std::string_view text, std::uint8_t decimals);
    std::string message() const override;

    Kind kind;
    std::string amount;       // AmountOverflow: the amount part of the text; InvalidDecimal,
                              // TooManyDecimals: the decimal text
    std::string left;         // SymbolMismatch: the symbols' texts
    std::string right;
    std::uint8_t decimals = 0;  // TooManyDecimals: the symbol's precision

private:
    explicit InvalidAsset(Kind k) : kind(k) {}
};

class Asset {
public:
    // Amounts lie in -(2^62 - 1) to 2^62 - 1.
    static constexpr std::int64_t max_amount = (std::int64_t{1} << 62) - 1;

    constexpr Asset() noexcept = default;
    // Unchecked: use from_string() or from_bin() for outside data.
    constexpr Asset(std::int64_t amount, Symbol symbol) noexcept : amount_(amount), symbol_(symbol) {}

    // "{amount} {code}": the precision is the number of decimals written, so "1.0 EOS"
    // and "1.0000 EOS" differ.
    static Result<Asset, InvalidAsset> from_string(std::string_view text);

    // The amount checked against the range.
    static Result<Asset, InvalidAsset> from_units(std::int64_t amount, Symbol symbol);
    // A decimal number's text ("-1.25", "1E+3", "0.10", as Python's Decimal and int
    // write them) as an amount of the symbol, exactly: a value that needs more decimals
    // than the symbol has is refused (TooManyDecimals), never rounded.
    static Result<Asset, InvalidAsset> from_decimal(std::string_view text, Symbol symbol);

    constexpr std::int64_t amount() const noexcept { return amount_; }
    constexpr Symbol symbol() const noexcept { return symbol_; }
    constexpr bool amount_in_range() const noexcept { return amount_ >= -max_amount && amount_ <= max_amount; }

    std::string to_string() const;
    // The number part of the text form ("1.0000", "-0.0005", "5").
    std::string amount_string() const;
    JsonValue to_json() const { return JsonValue(to_string()); }

    // Arithmetic with the amount range checked (AmountOutOfRange, never a wrapped
    // amount). Sums and differences need one symbol (SymbolMismatch).
    Result<Asset, InvalidAsset> plus(const Asset& other) const;
    Result<Asset, InvalidAsset> minus(const Asset& other) const;
    Result<Asset, InvalidAsset> negated() const;
    Result<Asset, InvalidAsset> times(std::int64_t factor) const;
    // Rounds toward negative infinity, as integer division in Python does.
    Result<Asset, InvalidAsset> floor_div(std::int64_t divisor) const;
    // Orders the amounts of two assets of one symbol (SymbolMismatch otherwise).
    Result<std::strong_ordering, InvalidAsset> compare(const Asset& other) const;

    void to_bin(Bytes& out) const {
        out.write_le(amount_);
        symbol_.to_bin(out);
    }
    // Checks the symbol, then the amount range.
    static Result<Asset, SerializeError> from_bin(ByteStream& in);

    friend constexpr bool operator==(const Asset&, const Asset&) noexcept = default;

private:
    std::int64_t amount_ = 0;
    Symbol symbol_;
};

class ExtendedAsset {
public:
    Asset quantity;
    Name contract;

    // {"quantity": asset text, "contract": name text}
    JsonValue to_json() const;

    void to_bin(Bytes& out) const {
        quantity.to_bin(out);
        contract.to_bin(out);
    }
    // The contract name is read without any check.
    static Result<ExtendedAsset, SerializeError> from_bin(ByteStream& in);

    friend bool operator==(const ExtendedAsset&, const ExtendedAsset&) noexcept = default;
};

}  // namespace tovi
