/*
 * Validates token symbols and packs them into 64-bit integers, and turns them back into text. A
 * SymbolCode holds uppercase ASCII letters, one per byte, with the first letter in the lowest
 * byte. A Symbol shifts that code up one byte and keeps its decimal precision in the low byte.
 * Text enters through make, integers through from_u64 or from_bin. Rejections are InvalidSymbol
 * values, which are wrapped in a SerializeError when they come from a byte stream.
 */
#include "tovi/symbol.hpp"

namespace tovi {
namespace {

// Appends byte b as the character U+00bb.
void append_latin1(std::string& out, std::uint8_t b) {
    // ASCII bytes pass through as one UTF-8 byte. Bytes 0x80 to 0xFF become a two-byte sequence,
    // since b >> 6 is 2 or 3 there: 0xE9 gives 0xC3 0xA9.
    if (b < 0x80) {
        out.push_back(static_cast<char>(b));
    } else {
        out.push_back(static_cast<char>(0xc0 | (b >> 6)));
        out.push_back(static_cast<char>(0x80 | (b & 0x3f)));
    }
}

// Only the 26 uppercase ASCII letters pass, so digits, lower case and zero bytes are all refused
// as code characters.
constexpr bool is_code_letter(unsigned char c) noexcept { return c >= 'A' && c <= 'Z'; }

}  // namespace

InvalidSymbol InvalidSymbol::too_long(std::string_view name) {
    InvalidSymbol e(Kind::TooLong);
    e.name = name;
    return e;
}

InvalidSymbol InvalidSymbol::char_error(std::string_view symbol, char32_t c) {
    InvalidSymbol e(Kind::CharError);
    e.symbol = symbol;
    e.c = c;
    return e;
}

InvalidSymbol InvalidSymbol::parse_precision_error(ParseIntError source) {
    InvalidSymbol e(Kind::ParsePrecisionError);
    e.set_source(source);
    return e;
}

InvalidSymbol InvalidSymbol::precision_error(std::uint8_t given, std::uint8_t max) {
    InvalidSymbol e(Kind::PrecisionError);
    e.given = given;
    e.max = max;
    return e;
}

InvalidSymbol InvalidSymbol::invalid_u64_representation(std::uint64_t value) {
    InvalidSymbol e(Kind::InvalidU64Representation);
    e.value = value;
    return e;
}

std::string InvalidSymbol::message() const {
    switch (kind) {
        case Kind::Empty: return "creating symbol from empty string";
        case Kind::TooLong: return "symbol name longer than 7 characters: " + quote_input(name);
        case Kind::MissingComma: return "missing comma in symbol";
        case Kind::CharError: {
            std::string text = "invalid char '";
            // Every offending character is a single byte taken as a code point, so
            // below U+0100.
            append_latin1(text, static_cast<std::uint8_t>(c));
            text += "' in symbol ";
            append_quoted_input(text, symbol);
            return text;
        }
        case Kind::ParsePrecisionError: return "could not parse precision for symbol";
        case Kind::PrecisionError:
            return "given precision " + std::to_string(given) + " should be <= max precision " + std::to_string(max);
        case Kind::InvalidU64Representation:
            return "invalid u64 representation: " + std::to_string(value) + " cannot be turned into a valid symbol";
    }
    return {};
}

// Emits bytes from the lowest up until every remaining higher byte is zero. So 0x534F45 gives
// "EOS", and code 0 gives an empty string.
std::string symbol_code_to_string(std::uint64_t code) {
    std::string out;
    for (; code != 0; code >>= 8) append_latin1(out, static_cast<std::uint8_t>(code & 0xff));
    return out;
}

Result<SymbolCode, InvalidSymbol> SymbolCode::make(std::string_view text) {
    if (text.empty()) return std::unexpected(InvalidSymbol::empty());
    // Length is checked before any letter, so an over-long name reports TooLong even when it also
    // holds bad characters.
    if (text.size() > max_length) return std::unexpected(InvalidSymbol::too_long(text));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!is_code_letter(c)) return std::unexpected(InvalidSymbol::char_error(text, c));
        // Letter i goes into byte i: "EOS" packs as 0x45 | 0x4F << 8 | 0x53 << 16 = 0x534F45.
        value |= std::uint64_t{c} << (8 * i);
    }
    return SymbolCode(value);
}

Result<SymbolCode, SerializeError> SymbolCode::from_bin(ByteStream& in) {
    auto v = in.read_le<std::uint64_t>();
    if (!v) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(v.error())));
    return SymbolCode(*v);
}

Result<Symbol, InvalidSymbol> Symbol::make(std::string_view text) {
    text = trim_white_space(text);
    if (text.empty()) return std::unexpected(InvalidSymbol::empty());
    // Only the first comma splits the text. The precision is what precedes it and all that follows
    // must be the code, so a second comma fails as a bad code character.
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::unexpected(InvalidSymbol::missing_comma());
    auto precision = parse_int<std::uint8_t>(text.substr(0, comma));
    if (!precision) return std::unexpected(InvalidSymbol::parse_precision_error(precision.error()));
    if (*precision > max_precision) return std::unexpected(InvalidSymbol::precision_error(*precision, max_precision));
    auto code = SymbolCode::make(text.substr(comma + 1));
    if (!code) return std::unexpected(std::move(code.error()));
    // The code moves up one byte and the precision fills the low byte: "4,EOS" gives 0x534F45 << 8
    // | 4 = 0x534F4504.
    return Symbol(code->value() << 8 | *precision);
}

Result<Symbol, InvalidSymbol> Symbol::from_u64(std::uint64_t value) {
    // Checks the layout that make builds: a precision no greater than max_precision in the low
    // byte, then letters up to the highest non-zero byte. A zero byte below a letter fails,
    // because 0 is not a letter.
    bool valid = (value & 0xff) <= max_precision;
    for (std::uint64_t code = value >> 8; valid && code != 0; code >>= 8)
        valid = is_code_letter(static_cast<unsigned char>(code & 0xff));
    if (!valid) return std::unexpected(InvalidSymbol::invalid_u64_representation(value));
    return Symbol(value);
}

std::uint64_t Symbol::precision() const {
    const std::uint8_t p = decimals();
    if (p > max_precision)
        fatal("precision " + std::to_string(p) + " should be <= " + std::to_string(max_precision));
    std::uint64_t scale = 1;
    // The scale is ten to the power of the precision: decimals 4 gives 10000, and decimals 0 gives
    // 1.
    for (std::uint8_t i = 0; i < p; ++i) scale *= 10;
    return scale;
}

std::string Symbol::to_string() const { return std::to_string(decimals()) + "," + code().to_string(); }

Result<Symbol, SerializeError> Symbol::from_bin(ByteStream& in) {
    auto v = in.read_le<std::uint64_t>();
    if (!v) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(v.error())));
    // Unlike SymbolCode::from_bin, the value read goes through from_u64, and a rejection is
    // wrapped as an InvalidSymbol serialize error.
    auto s = from_u64(*v);
    if (!s) return std::unexpected(SerializeError::wrap(SerializeError::Kind::InvalidSymbol, std::move(s.error())));
    return *s;
}

}  // namespace tovi
