#include "tovi/asset.hpp"

#include <algorithm>

namespace tovi {

InvalidAsset InvalidAsset::parse_amount(ParseIntError source) {
    InvalidAsset e(Kind::ParseAmount);
    e.set_source(source);
    return e;
}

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

InvalidAsset InvalidAsset::symbol_mismatch(std::string left, std::string right) {
    InvalidAsset e(Kind::SymbolMismatch);
    e.left = std::move(left);
    e.right = std::move(right);
    return e;
}

InvalidAsset InvalidAsset::invalid_decimal(std::string_view text) {
    InvalidAsset e(Kind::InvalidDecimal);
    e.amount = text;
    return e;
}

InvalidAsset InvalidAsset::too_many_decimals(std::string_view text, std::uint8_t decimals) {
    InvalidAsset e(Kind::TooManyDecimals);
    e.amount = text;
    e.decimals = decimals;
    return e;
}

std::string InvalidAsset::message() const {
    switch (kind) {
        case Kind::MissingSpace: return "asset amount and symbol should be separated with space";
        case Kind::MissingDecimal: return "missing decimal fraction after decimal point";
        case Kind::ParseAmount: return "could not parse amount for asset";
        case Kind::AmountOverflow: return "amount overflow for: " + quote_input(amount, "", "");
        case Kind::AmountOutOfRange: return "amount out of range, max is 2^62-1";
        case Kind::InvalidSymbol: return "could not parse symbol from asset string";
        case Kind::SymbolMismatch: return "assets of different symbols: " + left + " and " + right;
        case Kind::DivisionByZero: return "asset divided by zero";
        case Kind::InvalidDecimal: return "not a finite decimal number: " + amount;
        case Kind::TooManyDecimals:
            return "amount " + amount + " needs more decimals than the symbol's precision " + std::to_string(decimals);
    }
    return {};
}

namespace {

// The symbol of `decimals` and `code` when both are plainly valid; an error (which the
// caller does not report) otherwise.
Result<Symbol, InvalidSymbol> plain_symbol(std::size_t decimals, std::string_view code) {
    if (decimals > Symbol::max_precision || code.empty() || code.size() > SymbolCode::max_length)
        return std::unexpected(InvalidSymbol::empty());
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c < 'A' || c > 'Z') return std::unexpected(InvalidSymbol::empty());
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * i);
    }
    return Symbol(value << 8 | decimals);
}

// The form nearly every asset text has, "[-]digits[.digits] CODE" with at most 18
// digits, a code of 1 to 7 letters and nothing around it, read in one pass; anything
// else is left to the general reader below, which gives the same asset for these.
// With at most 18 digits the units (the digits without the point) stay below 10^18,
// within range.
// The parts come back as plain integers, not as an optional Asset: the caller builds
// its result from registers, where copying an optional through the stack had the
// processor wait on two writes read back as one.
bool plain_asset(std::string_view text, std::int64_t& amount_out, std::uint64_t& symbol_out) noexcept {
    const std::size_t n = text.size();
    const bool negative = n > 0 && text[0] == '-';
    std::size_t i = negative ? 1 : 0;
    std::uint64_t units = 0;
    const std::size_t integer_start = i;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) units = units * 10 + static_cast<std::uint64_t>(text[i] - '0');
    const std::size_t integer_digits = i - integer_start;
    std::size_t decimals = 0;
    if (i < n && text[i] == '.') {
        const std::size_t fraction_start = ++i;
        for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) units = units * 10 + static_cast<std::uint64_t>(text[i] - '0');
        decimals = i - fraction_start;
        if (decimals == 0) return false;
    }
    // Past 18 digits `units` may have wrapped; it is not used then.
    if (integer_digits == 0 || integer_digits + decimals > 18 || i >= n || text[i] != ' ') return false;
    const std::size_t code_start = ++i;
    if (n - code_start == 0 || n - code_start > SymbolCode::max_length) return false;
    std::uint64_t code = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c < 'A' || c > 'Z') return false;
        code |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * (i - code_start));
    }
    const auto amount = static_cast<std::int64_t>(units);
    amount_out = negative ? -amount : amount;
    symbol_out = code << 8 | decimals;
    return true;
}

// Every text that plain_asset leaves, with every message (out of line: the plain texts
// need none of its room).
[[gnu::noinline]] Result<Asset, InvalidAsset> general_asset(std::string_view text) {
    text = trim_white_space(text);
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::unexpected(InvalidAsset::missing_space());
    const std::string_view amount_text = text.substr(0, space);
    const std::string_view symbol_text = trim_white_space(text.substr(space + 1));

    const std::size_t dot = amount_text.find('.');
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
        if (amount_text.front() == '-' && __builtin_sub_overflow(std::int64_t{0}, frac, &frac))
            return std::unexpected(InvalidAsset::amount_overflow(amount_text));
        // At most 18 decimals got past the symbol check, so the scale fits.
        const auto scale = static_cast<std::int64_t>(symbol->precision());
        if (__builtin_mul_overflow(*integer, scale, &amount) || __builtin_add_overflow(amount, frac, &amount))
            return std::unexpected(InvalidAsset::amount_overflow(amount_text));
    }
    if (amount < -Asset::max_amount || amount > Asset::max_amount)
        return std::unexpected(InvalidAsset::amount_out_of_range());
    return Asset(amount, *symbol);
}

}  // namespace

Result<Asset, InvalidAsset> Asset::from_string(std::string_view text) {
    std::int64_t amount;
    std::uint64_t symbol;
    if (plain_asset(text, amount, symbol)) return Asset(amount, Symbol(symbol));
    return general_asset(text);
}

namespace {

// The symbol's decimals for a text: precision() stops the program on more than 18,
// which only an unchecked Symbol can hold.
std::uint8_t text_decimals(Symbol symbol) {
    if (symbol.decimals() > Symbol::max_precision) (void)symbol.precision();
    return symbol.decimals();
}

// Writes the amount's text ("-12.3400" for -123400 with 4 decimals) at `out`, which has
// room for 40 characters; returns its length.
std::size_t write_amount(std::int64_t amount, std::uint8_t decimals, char* out) {
    // The digits of the magnitude (unsigned, so that even the smallest int64 prints) from
    // the last, padded with zeros to one more than the decimals, so that the integer
    // part has at least one.
    char digits[20];
    std::size_t n = 0;
    std::uint64_t magnitude = static_cast<std::uint64_t>(amount);
    if (amount < 0) magnitude = 0 - magnitude;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (n <= decimals) digits[n++] = '0';
    std::size_t k = 0;
    if (amount < 0) out[k++] = '-';
    for (std::size_t i = n; i > decimals; --i) out[k++] = digits[i - 1];
    if (decimals > 0) {
        out[k++] = '.';
        for (std::size_t i = decimals; i > 0; --i) out[k++] = digits[i - 1];
    }
    return k;
}

}  // namespace

std::string Asset::to_string() const {
    char text[48];
    std::size_t k = write_amount(amount_, text_decimals(symbol_), text);
    text[k++] = ' ';
    // A code of plain ASCII (as every valid one is) goes in the same buffer; others are
    // written as SymbolCode writes them.
    std::uint64_t code = symbol_.code().value();
    bool ascii = true;
    for (std::uint64_t c = code; ascii && c != 0; c >>= 8) ascii = (c & 0x80) == 0;
    if (!ascii) return std::string(text, k) + symbol_.code().to_string();
    for (; code != 0; code >>= 8) text[k++] = static_cast<char>(code & 0xff);
    return std::string(text, k);
}

std::string Asset::amount_string() const {
    char text[40];
    return std::string(text, write_amount(amount_, text_decimals(symbol_), text));
}

Result<Asset, InvalidAsset> Asset::from_units(std::int64_t amount, Symbol symbol) {
    const Asset asset(amount, symbol);
    if (!asset.amount_in_range()) return std::unexpected(InvalidAsset::amount_out_of_range());
    return asset;
}

Result<Asset, InvalidAsset> Asset::from_decimal(std::string_view text, Symbol symbol) {
    // [sign] digits [. digits] [e|E [sign] digits], with at least one digit before the
    // exponent; the value is ±D × 10^exponent, D the digits without the point.
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::string digits;
    std::int64_t fraction_digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
            if (point) ++fraction_digits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits.empty()) return std::unexpected(InvalidAsset::invalid_decimal(text));
    // Exponents beyond ±10^15 are held at that: a non-zero value is then out of range or
    // needs too many decimals all the same (a text has far fewer digits).
    constexpr std::int64_t exponent_bound = 1'000'000'000'000'000;
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool exponent_negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        const std::size_t start = i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            exponent = std::min(exponent * 10 + (text[i] - '0'), exponent_bound);
        if (i == start) return std::unexpected(InvalidAsset::invalid_decimal(text));
        if (exponent_negative) exponent = -exponent;
    }
    if (i != text.size()) return std::unexpected(InvalidAsset::invalid_decimal(text));

    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return Asset(0, symbol);
    const std::size_t last = digits.find_last_not_of('0');
    const std::string_view significant = std::string_view(digits).substr(first, last + 1 - first);
    const auto trailing_zeros = static_cast<std::int64_t>(digits.size() - 1 - last);
    // units = significant × 10^shift
    const std::int64_t shift = exponent - fraction_digits + trailing_zeros + symbol.decimals();
    if (shift < 0) return std::unexpected(InvalidAsset::too_many_decimals(text, symbol.decimals()));
    // 19 digits or more are beyond 2^62 - 1.
    if (static_cast<std::int64_t>(significant.size()) + shift > 19)
        return std::unexpected(InvalidAsset::amount_out_of_range());
    // At most 19 digits: below 10^19, which fits unsigned 64 bits.
    std::uint64_t units = 0;
    for (char c : significant) units = units * 10 + static_cast<std::uint64_t>(c - '0');
    for (std::int64_t k = 0; k < shift; ++k) units *= 10;
    if (units > static_cast<std::uint64_t>(max_amount)) return std::unexpected(InvalidAsset::amount_out_of_range());
    const auto amount = static_cast<std::int64_t>(units);
    return Asset(negative ? -amount : amount, symbol);
}

Result<Asset, InvalidAsset> Asset::plus(const Asset& other) const {
    if (symbol_ != other.symbol_)
        return std::unexpected(InvalidAsset::symbol_mismatch(symbol_.to_string(), other.symbol_.to_string()));
    std::int64_t sum;
    if (__builtin_add_overflow(amount_, other.amount_, &sum)) return std::unexpected(InvalidAsset::amount_out_of_range());
    return from_units(sum, symbol_);
}

Result<Asset, InvalidAsset> Asset::minus(const Asset& other) const {
    if (symbol_ != other.symbol_)
        return std::unexpected(InvalidAsset::symbol_mismatch(symbol_.to_string(), other.symbol_.to_string()));
    std::int64_t difference;
    if (__builtin_sub_overflow(amount_, other.amount_, &difference))
        return std::unexpected(InvalidAsset::amount_out_of_range());
    return from_units(difference, symbol_);
}

Result<Asset, InvalidAsset> Asset::negated() const {
    std::int64_t negative;
    if (__builtin_sub_overflow(std::int64_t{0}, amount_, &negative))
        return std::unexpected(InvalidAsset::amount_out_of_range());
    return from_units(negative, symbol_);
}

Result<Asset, InvalidAsset> Asset::times(std::int64_t factor) const {
    std::int64_t product;
    if (__builtin_mul_overflow(amount_, factor, &product)) return std::unexpected(InvalidAsset::amount_out_of_range());
    return from_units(product, symbol_);
}

Result<Asset, InvalidAsset> Asset::floor_div(std::int64_t divisor) const {
    if (divisor == 0) return std::unexpected(InvalidAsset::division_by_zero());
    if (divisor == -1) return negated();  // the one quotient that can overflow
    std::int64_t quotient = amount_ / divisor;
    if (amount_ % divisor != 0 && ((amount_ < 0) != (divisor < 0))) --quotient;
    return from_units(quotient, symbol_);
}

Result<std::strong_ordering, InvalidAsset> Asset::compare(const Asset& other) const {
    if (symbol_ != other.symbol_)
        return std::unexpected(InvalidAsset::symbol_mismatch(symbol_.to_string(), other.symbol_.to_string()));
    return amount_ <=> other.amount_;
}

Result<Asset, SerializeError> Asset::from_bin(ByteStream& in) {
    auto amount = in.read_le<std::int64_t>();
    if (!amount) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(amount.error())));
    auto symbol = Symbol::from_bin(in);
    if (!symbol) return std::unexpected(std::move(symbol.error()));
    Asset asset(*amount, *symbol);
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
    auto quantity = Asset::from_bin(in);
    if (!quantity) return std::unexpected(std::move(quantity.error()));
    auto contract = Name::from_bin(in);
    if (!contract) return std::unexpected(std::move(contract.error()));
    return ExtendedAsset{*quantity, *contract};
}

}  // namespace tovi
