// Assets: a signed amount counted in units of 10^-p of a token, and the token's symbol
// (precision p). Text form "1.0000 EOS"; binary form: 8-byte amount, then the symbol.
// Extended assets add the account of the token contract.
#pragma once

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
    enum class Kind { MissingSpace, MissingDecimal, ParseAmount, AmountOverflow, AmountOutOfRange, InvalidSymbol };
    static InvalidAsset missing_space() { return InvalidAsset(Kind::MissingSpace); }
    static InvalidAsset missing_decimal() { return InvalidAsset(Kind::MissingDecimal); }
    static InvalidAsset parse_amount(ParseIntError source);
    static InvalidAsset amount_overflow(std::string_view amount);
    static InvalidAsset amount_out_of_range() { return InvalidAsset(Kind::AmountOutOfRange); }
    static InvalidAsset invalid_symbol(tovi::InvalidSymbol source);
    std::string message() const override;

    Kind kind;
    std::string amount;  // AmountOverflow: the amount part of the text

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

    constexpr std::int64_t amount() const noexcept { return amount_; }
    constexpr Symbol symbol() const noexcept { return symbol_; }
    constexpr bool amount_in_range() const noexcept { return amount_ >= -max_amount && amount_ <= max_amount; }

    std::string to_string() const;
    JsonValue to_json() const { return JsonValue(to_string()); }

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
