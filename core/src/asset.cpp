/*
 * Parses asset text such as "1.50 ABC" into an Asset (an int64 count of the smallest unit plus a
 * Symbol), prints it back, and reads the binary forms of Asset and ExtendedAsset.
 * Asset::from_string splits the amount from the code at the first space and takes the decimal
 * count from the characters after the point. It builds the symbol from that count and the code,
 * then joins the integer part and the fraction into one scaled integer, with overflow checks
 * before the range check. to_string reverses the split, and from_bin applies the same range rule
 * to decoded amounts.
 */
#include "tovi/asset.hpp"

namespace tovi {

InvalidAsset InvalidAsset::parse_amount(ParseIntError source) {
    InvalidAsset e(Kind::ParseAmount);
    e.set_source(source);
    return e;
}

// Keeps the amount text as written, which message() quotes after "amount overflow for: ".
InvalidAsset InvalidAsset::amount_overflow(std::string_view amount) {
    InvalidAsset e(Kind::AmountOverflow);
    e.amount = amount;
    return e;
}

InvalidAsset InvalidAsset::invalid_symbol(tovi::InvalidSymbol source) {
    InvalidAsset e(Kind::InvalidSymbol);
    e.set_source(std::move(source));
    return e;
}

std::string InvalidAsset::message() const {
    switch (kind) {
        case Kind::MissingSpace: return "asset amount and symbol should be separated with space";
        case Kind::MissingDecimal: return "missing decimal fraction after decimal point";
        case Kind::ParseAmount: return "could not parse amount for asset";
        case Kind::AmountOverflow: return "amount overflow for: " + amount;
        case Kind::AmountOutOfRange: return "amount out of range, max is 2^62-1";
        case Kind::InvalidSymbol: return "could not parse symbol from asset string";
    }
    // Reached only for a kind value outside the listed enumerators; the message is then empty.
    return {};
}

namespace {

// The symbol of `decimals` and `code` when both are plainly valid; an error (which the
// caller does not report) otherwise.
Result<Symbol, InvalidSymbol> plain_symbol(std::size_t decimals, std::string_view code) {
    // An out-of-range count or code length, like any character other than a capital letter below,
    // falls back to Symbol::make in the caller, and that call produces the error that is reported.
    if (decimals > Symbol::max_precision || code.empty() || code.size() > SymbolCode::max_length)
        return std::unexpected(InvalidSymbol::empty());
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c < 'A' || c > 'Z') return std::unexpected(InvalidSymbol::empty());
        // Letter i lands in byte i of value, with the first letter lowest; the shift below moves
        // it to byte i+1 and puts the decimal count in byte 0. For "AB" with 4 decimals: value =
        // 'A' | 'B' << 8, then (value << 8) | 4.
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * i);
    }
    return Symbol(value << 8 | decimals);
}

}  // namespace

Result<Asset, InvalidAsset> Asset::from_string(std::string_view text) {
    text = trim_white_space(text);
    // The amount is everything before the first space and the symbol is everything after it,
    // trimmed, so "1.0   ABC" still parses; text with no space at all is rejected.
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::unexpected(InvalidAsset::missing_space());
    const std::string_view amount_text = text.substr(0, space);
    const std::string_view symbol_text = trim_white_space(text.substr(space + 1));

    const std::size_t dot = amount_text.find('.');
    // A trailing point as in "1." is its own error; otherwise the count is the number of
    // characters after the point, so "1.500" gives 3 decimals and text without a point gives 0.
    if (dot != std::string_view::npos && dot + 1 == amount_text.size())
        return std::unexpected(InvalidAsset::missing_decimal());
    const std::size_t decimals = dot == std::string_view::npos ? 0 : amount_text.size() - dot - 1;

    // The common case, a code of 1 to 7 letters and at most 18 decimals, is built
    // directly; anything else goes through the symbol's text form, so that a bad
    // decimal count reports exactly as a bad symbol precision would.
    Result<Symbol, InvalidSymbol> symbol = plain_symbol(decimals, symbol_text);
    if (!symbol) symbol = Symbol::make(std::to_string(decimals) + "," + std::string(symbol_text));
    if (!symbol) return std::unexpected(InvalidAsset::invalid_symbol(std::move(symbol.error())));

    std::int64_t amount;
    if (dot == std::string_view::npos) {
        auto whole = parse_int<std::int64_t>(amount_text);
        if (!whole) return std::unexpected(InvalidAsset::parse_amount(whole.error()));
        amount = *whole;
    } else {
        // The integer part keeps its sign: "-1.5" parses -1 here and 5 as the fraction.
        auto integer = parse_int<std::int64_t>(amount_text.substr(0, dot));
        if (!integer) return std::unexpected(InvalidAsset::parse_amount(integer.error()));
        // The fraction is digits only: a sign there would count as a decimal place
        // and shift the value ("1.-5" would read as 0.95).
        const std::string_view fraction_text = amount_text.substr(dot + 1);
        if (fraction_text.front() == '+' || fraction_text.front() == '-')
            return std::unexpected(InvalidAsset::parse_amount(ParseIntError(ParseIntError::Kind::InvalidDigit)));
        auto fraction = parse_int<std::int64_t>(fraction_text);
        if (!fraction) return std::unexpected(InvalidAsset::parse_amount(fraction.error()));
        // The sign written before the integer part applies to the fraction too ("-0.5").
        std::int64_t frac = *fraction;
        // Tests the first character rather than the parsed integer, because "-0" parses as 0; for
        // "-0.5" frac becomes -5.
        if (amount_text.front() == '-' && __builtin_sub_overflow(std::int64_t{0}, frac, &frac))
            return std::unexpected(InvalidAsset::amount_overflow(amount_text));
        // At most 18 decimals got past the symbol check, so the scale fits.
        const auto scale = static_cast<std::int64_t>(symbol->precision());
        // Computes integer * scale + frac. With two decimals and a precision of 100, "-1.05" gives
        // -1*100 + -5 = -105 and "1.05" gives 100 + 5 = 105, since the fraction "05" parses as 5.
        if (__builtin_mul_overflow(*integer, scale, &amount) || __builtin_add_overflow(amount, frac, &amount))
            return std::unexpected(InvalidAsset::amount_overflow(amount_text));
    }
    // The bound is the same for both signs, so a stored amount never exceeds max_amount in
    // magnitude.
    if (amount < -max_amount || amount > max_amount) return std::unexpected(InvalidAsset::amount_out_of_range());
    return Asset(amount, *symbol);
}

std::string Asset::to_string() const {
    const std::uint64_t scale = symbol_.precision();
    const std::uint8_t decimals = symbol_.decimals();
    std::string out;
    // Unsigned magnitude, so that even the smallest int64 prints.
    std::uint64_t magnitude = static_cast<std::uint64_t>(amount_);
    if (amount_ < 0) {
        out.push_back('-');
        // Negation in unsigned arithmetic: for the smallest int64 it yields 2^63, which a signed
        // negation could not hold.
        magnitude = 0 - magnitude;
    }
    out += std::to_string(magnitude / scale);
    if (decimals > 0) {
        // The remainder is left-padded with zeros to exactly `decimals` digits: -105 with 2
        // decimals and precision 100 prints "-1", then ".05".
        const std::string fraction = std::to_string(magnitude % scale);
        out.push_back('.');
        out.append(decimals - fraction.size(), '0');
        out += fraction;
    }
    out.push_back(' ');
    out += symbol_.code().to_string();
    return out;
}

Result<Asset, SerializeError> Asset::from_bin(ByteStream& in) {
    // Reads the little-endian int64 amount and then the symbol; a writer must use the same order.
    auto amount = in.read_le<std::int64_t>();
    if (!amount) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(amount.error())));
    auto symbol = Symbol::from_bin(in);
    if (!symbol) return std::unexpected(std::move(symbol.error()));
    Asset asset(*amount, *symbol);
    // Binary input skips from_string's checks, so the same range rule is applied here and reported
    // as an InvalidAsset inside the SerializeError.
    if (!asset.amount_in_range())
        return std::unexpected(SerializeError::wrap(SerializeError::Kind::InvalidAsset, InvalidAsset::amount_out_of_range()));
    return asset;
}

JsonValue ExtendedAsset::to_json() const {
    JsonObject o;
    o.push_back_unchecked("quantity", quantity.to_json());
    o.push_back_unchecked("contract", JsonValue(contract.to_string()));
    return JsonValue(std::move(o));
}

Result<ExtendedAsset, SerializeError> ExtendedAsset::from_bin(ByteStream& in) {
    // Reads an Asset followed by the contract's Name; a failure in either is passed on unchanged.
    auto quantity = Asset::from_bin(in);
    if (!quantity) return std::unexpected(std::move(quantity.error()));
    auto contract = Name::from_bin(in);
    if (!contract) return std::unexpected(std::move(contract.error()));
    return ExtendedAsset{*quantity, *contract};
}

}  // namespace tovi
