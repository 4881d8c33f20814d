#include "tovi/name.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tovi {
namespace {

constexpr char alphabet[] = ".12345abcdefghijklmnopqrstuvwxyz";

// Each byte's symbol, or 0xff for a byte outside the alphabet: one load per character
// on the common path.
constexpr auto symbol_table = [] {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t c = 0; c < 256; ++c) t[c] = 0xff;
    for (std::uint8_t i = 0; i < 32; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}();

// A byte's symbol, 0 (the symbol of '.') for a byte outside the alphabet: the value a
// text that is not normalized is read as, before it is written back to compare.
constexpr std::uint64_t symbol_of(unsigned char c) noexcept {
    const std::uint8_t s = symbol_table[c];
    return s == 0xff ? 0 : s;
}

}  // namespace

std::string InvalidName::message() const {
    switch (kind) {
        case Kind::TooLong: return "Name is longer than 13 characters: " + quote_input(given);
        case Kind::InvalidNormalization:
            return "Name not properly normalized (given name: " + quote_input(given) + ", normalized: " +
                   quote_input(normalized) + ")";
    }
    return {};
}

std::size_t Name::write_text(char* buf) const noexcept {
    const std::uint64_t v = value_;
    if (v == 0) return 0;
    // Trailing '.' are the zero symbols at the low end (the 13th character has 4 bits,
    // the others 5): the length comes from the trailing zero bits, and only the
    // characters before them are written.
    std::size_t len = 13;
    if ((v & 0x0f) == 0) len = 12 - static_cast<std::size_t>(std::countr_zero(v >> 4)) / 5;
    const std::size_t head = len < 12 ? len : 12;
    for (std::size_t i = 0; i < head; ++i) buf[i] = alphabet[(v >> (59 - 5 * i)) & 0x1f];
    if (len == 13) buf[12] = alphabet[v & 0x0f];
    return len;
}

std::string Name::to_string() const {
    char buf[13];
    return std::string(buf, write_text(buf));
}

bool Name::equals_text(std::string_view text) const noexcept {
    char buf[13];
    std::size_t len = write_text(buf);
    return text.size() == len && std::memcmp(text.data(), buf, len) == 0;
}

Result<Name, InvalidName> Name::make(std::string_view text) {
    if (text.size() >= 14) return std::unexpected(InvalidName::too_long(text));
    // A text is normalized exactly when every character is in the alphabet (the 13th
    // in its first 16 characters) and it does not end in '.'; such a text is taken
    // without writing the value back out to compare.
    if (text.empty()) return Name(0);
    if (text.back() != '.') {
        std::uint64_t value = 0;
        std::uint8_t outside = 0;  // 0xff once a byte is outside the alphabet
        const std::size_t head = text.size() < 12 ? text.size() : 12;
        for (std::size_t i = 0; i < head; ++i) {
            const std::uint8_t symbol = symbol_table[static_cast<unsigned char>(text[i])];
            outside |= symbol;
            value |= std::uint64_t{symbol & 0x1fu} << (59 - 5 * i);
        }
        bool plain = (outside & 0x80) == 0;
        if (plain && text.size() == 13) {
            // The 13th character has four bits: a symbol from '1' to 'j' ('.' is ruled
            // out above, as the last character).
            const std::uint8_t symbol = symbol_table[static_cast<unsigned char>(text[12])];
            plain = symbol >= 1 && symbol <= 15;
            value |= symbol & 0x0fu;
        }
        if (plain) return Name(value);
    }
    std::uint64_t value = 0;
    const std::size_t head = text.size() < 12 ? text.size() : 12;
    for (std::size_t i = 0; i < head; ++i)
        value |= symbol_of(static_cast<unsigned char>(text[i])) << (59 - 5 * i);
    if (text.size() == 13) value |= symbol_of(static_cast<unsigned char>(text[12])) & 0x0f;
    Name name(value);
    if (!name.equals_text(text)) return std::unexpected(InvalidName::invalid_normalization(text, name.to_string()));
    return name;
}

Result<Name, SerializeError> Name::from_bin(ByteStream& in) {
    auto v = in.read_le<std::uint64_t>();
    if (!v) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(v.error())));
    return Name(*v);
}

}  // namespace tovi
