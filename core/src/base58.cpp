/*
 * Encodes bytes as base58 text and decodes such text back to bytes. Each leading zero byte becomes
 * a leading '1', and the remaining bytes are treated as one big-endian number. Both directions
 * repeat a multiply-and-add over limbs that hold several digits at once: the encoder works in base
 * 58^5 and the decoder in base 2^32. Each then writes the limbs out most significant first.
 */
#include "tovi/base58.hpp"

#include <array>

namespace tovi {
namespace {

constexpr char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Every character outside the alphabet maps to -1. The decoder rejects bytes of 0x80 and above
// before indexing, so the 128 entries cover every lookup.
constexpr std::array<std::int8_t, 128> make_digit_table() {
    std::array<std::int8_t, 128> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 58; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto digit_of = make_digit_table();

// The big number is kept in limbs of several digits at once, so that the quadratic
// conversion does a fifth (decoding) or a quarter (encoding) of the work of a
// digit-by-digit one.
constexpr std::uint32_t pow58[] = {1, 58, 58 * 58, 58 * 58 * 58, 58u * 58 * 58 * 58, 58u * 58 * 58 * 58 * 58};
constexpr std::uint32_t limb58 = pow58[5];  // 656356768, below 2^30

}  // namespace

std::string Base58Error::message() const {
    switch (kind) {
        case Kind::InvalidCharacter: {
            std::string text = "provided string contained invalid character '";
            text += character;
            text += "' at byte " + std::to_string(index);
            return text;
        }
        case Kind::NonAsciiCharacter:
            return "provided string contained non-ascii character starting at byte " + std::to_string(index);
    }
    return {};
}

std::string base58_encode(std::span<const std::uint8_t> bytes) {
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;

    // Little-endian limbs in base 58^5, fed with up to 4 input bytes at a time.
    std::vector<std::uint32_t> limbs;
    // A capacity guess only; the vector grows if it is short.
    limbs.reserve((bytes.size() - zeros) * 138 / 100 / 5 + 1);
    for (std::size_t i = zeros; i < bytes.size();) {
        std::uint64_t chunk = 0;
        std::uint64_t scale = 1;
        // Up to 4 bytes are joined into chunk, and scale becomes 256 to the power of the bytes
        // taken, so a shorter last chunk multiplies by less.
        for (int k = 0; k < 4 && i < bytes.size(); ++k, ++i) {
            chunk = chunk << 8 | bytes[i];
            scale <<= 8;
        }
        std::uint64_t carry = chunk;
        for (auto& limb : limbs) {
            // limb is below 58^5 < 2^30 and scale is at most 2^32, so the product plus carry stays
            // inside 64 bits.
            const std::uint64_t x = limb * scale + carry;
            limb = static_cast<std::uint32_t>(x % limb58);
            carry = x / limb58;
        }
        while (carry != 0) {
            limbs.push_back(static_cast<std::uint32_t>(carry % limb58));
            carry /= limb58;
        }
    }

    // Each leading zero byte becomes one '1'; empty or all-zero input produces no limbs and
    // returns only these.
    std::string out(zeros, '1');
    out.reserve(zeros + limbs.size() * 5);
    for (std::size_t n = limbs.size(); n-- > 0;) {
        char digits[5];
        std::uint32_t v = limbs[n];
        // Inner limbs are written as five full digits, with '1' as digit zero, because their place
        // value depends on it. For bytes {0,0,1} the top limb 1 is written "11112" and cut to "2",
        // so the output is "112".
        for (int k = 4; k >= 0; --k) {
            digits[k] = alphabet[v % 58];
            v /= 58;
        }
        int start = 0;
        if (n + 1 == limbs.size())  // the top limb is written without leading zero digits
            while (start < 4 && digits[start] == '1') ++start;
        out.append(digits + start, 5 - start);
    }
    return out;
}

Result<std::vector<std::uint8_t>, Base58Error> base58_decode(std::string_view text) {
    std::vector<std::uint8_t> digits(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Every character is checked before any arithmetic; the first bad one decides the error,
        // which gives its byte index.
        if (c >= 0x80) return std::unexpected(Base58Error::non_ascii_character(i));
        const int d = digit_of[c];
        if (d < 0) return std::unexpected(Base58Error::invalid_character(text[i], i));
        digits[i] = static_cast<std::uint8_t>(d);
    }
    std::size_t zeros = 0;
    while (zeros < digits.size() && digits[zeros] == 0) ++zeros;

    // Little-endian limbs in base 2^32, fed with up to 5 digits at a time.
    std::vector<std::uint32_t> limbs;
    limbs.reserve((digits.size() - zeros) * 733 / 1000 / 4 + 1);
    for (std::size_t i = zeros; i < digits.size();) {
        std::uint64_t chunk = 0;
        int count = 0;
        for (; count < 5 && i < digits.size(); ++count, ++i) chunk = chunk * 58 + digits[i];
        // The multiplier matches the number of digits read, so a final chunk of 2 digits scales by
        // 58^2, not 58^5.
        const std::uint64_t scale = pow58[count];
        std::uint64_t carry = chunk;
        for (auto& limb : limbs) {
            // limb < 2^32 times scale < 2^30 stays below 2^62, so x >> 32 is below 2^30 and each
            // chunk needs at most one new limb.
            const std::uint64_t x = limb * scale + carry;
            limb = static_cast<std::uint32_t>(x);
            carry = x >> 32;
        }
        if (carry != 0) limbs.push_back(static_cast<std::uint32_t>(carry));
    }

    // Each leading '1' becomes one zero byte, so "112" decodes back to {0,0,1}.
    std::vector<std::uint8_t> out(zeros, 0);
    out.reserve(zeros + limbs.size() * 4);
    for (std::size_t n = limbs.size(); n-- > 0;) {
        const std::uint32_t v = limbs[n];
        int shift = 24;
        if (n + 1 == limbs.size())  // the top limb is written without leading zero bytes
            while (shift > 0 && (v >> shift & 0xff) == 0) shift -= 8;
        for (; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    return out;
}

}  // namespace tovi
