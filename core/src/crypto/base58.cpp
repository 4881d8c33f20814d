/*
 * Encodes bytes as base58 and decodes them back, treating the bytes as one big-endian number. Each
 * leading zero byte becomes a leading '1', and back. Both directions do schoolbook base conversion
 * on a vector of little-endian limbs: every chunk multiplies the accumulated number by the chunk's
 * scale and adds the chunk's value. Limbs and digit buffers are wiped because the data may be key
 * material, and decoding checks every character before any arithmetic.
 */
#include "tovi/base58.hpp"

#include <array>

#include "tovi/wipe.hpp"

namespace tovi {
namespace {

constexpr char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Maps each ASCII code to its digit value, with -1 for characters that are not digits. Code points
// of 128 and above fall outside the table.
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

// Bytes of 128 and above fail the size test before any table lookup.
bool is_base58_char(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return u < digit_of.size() && digit_of[u] >= 0;
}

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

// Appends to out without clearing it. Empty input appends nothing.
void base58_encode_append(std::span<const std::uint8_t> bytes, std::string& out) {
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;

    // Little-endian limbs in base 58^5, fed with up to 4 input bytes at a time.
    std::vector<std::uint32_t> limbs;
    // A byte needs a little under 1.38 base58 digits, and a limb holds 5 digits. For example, 37
    // bytes give 37*138/100/5 + 1 = 11 limbs.
    limbs.reserve((bytes.size() - zeros) * 138 / 100 / 5 + 1);
    const WipeOnExit wipe_limbs(limbs);
    for (std::size_t i = zeros; i < bytes.size();) {
        std::uint64_t chunk = 0;
        std::uint64_t scale = 1;
        // Packs up to 4 bytes big-endian into chunk, with scale = 256^k. A final chunk of 2 bytes
        // has scale 65536.
        for (int k = 0; k < 4 && i < bytes.size(); ++k, ++i) {
            chunk = chunk << 8 | bytes[i];
            scale <<= 8;
        }
        std::uint64_t carry = chunk;
        for (auto& limb : limbs) {
            // A limb is below 58^5 < 2^30 and scale is at most 2^32, so x fits in 64 bits.
            const std::uint64_t x = limb * scale + carry;
            limb = static_cast<std::uint32_t>(x % limb58);
            carry = x / limb58;
        }
        // The first chunk meets an empty vector and enters only through this loop, which adds as
        // many limbs as the carry needs.
        while (carry != 0) {
            limbs.push_back(static_cast<std::uint32_t>(carry % limb58));
            carry /= limb58;
        }
    }

    // Counts the significant digits of the top limb. For example, 3364 = 58^2 has 3.
    std::size_t top_digits = 0;
    if (!limbs.empty())
        for (std::uint32_t v = limbs.back(); v != 0; v /= 58) ++top_digits;
    out.reserve(out.size() + zeros + (limbs.empty() ? 0 : (limbs.size() - 1) * 5 + top_digits));
    // '1' is the zero digit, so all-zero input becomes only '1's.
    out.append(zeros, '1');
    // Walks the limbs from most significant down. Every lower limb writes exactly 5 digits,
    // including leading '1's.
    for (std::size_t n = limbs.size(); n-- > 0;) {
        char digits[5];
        std::uint32_t v = limbs[n];
        for (int k = 4; k >= 0; --k) {
            digits[k] = alphabet[v % 58];
            v /= 58;
        }
        // The top limb is written without leading zero digits.
        const int start = n + 1 == limbs.size() ? 5 - static_cast<int>(top_digits) : 0;
        out.append(digits + start, 5 - start);
        wipe(digits, sizeof digits);
    }
}

std::string base58_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    base58_encode_append(bytes, out);
    return out;
}

// Checks the whole text first, so a bad character is reported at its index before any limb is
// built.
Result<std::vector<std::uint8_t>, Base58Error> base58_decode(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A non-ASCII byte is reported separately, at the index of the first such byte.
        if (c >= 0x80) return std::unexpected(Base58Error::non_ascii_character(i));
        if (digit_of[c] < 0) return std::unexpected(Base58Error::invalid_character(text[i], i));
    }
    // Each leading '1' stands for one zero byte.
    std::size_t zeros = 0;
    while (zeros < text.size() && text[zeros] == '1') ++zeros;

    // Little-endian limbs in base 2^32, fed with up to 5 digits at a time.
    std::vector<std::uint32_t> limbs;
    // A digit carries about 0.733 bytes, and a limb holds 4 bytes.
    limbs.reserve((text.size() - zeros) * 733 / 1000 / 4 + 1);
    const WipeOnExit wipe_limbs(limbs);
    for (std::size_t i = zeros; i < text.size();) {
        std::uint64_t chunk = 0;
        int count = 0;
        // Up to 5 digits form a chunk below 58^5. A final group of 2 digits uses scale pow58[2] =
        // 3364.
        for (; count < 5 && i < text.size(); ++count, ++i)
            chunk = chunk * 58 + static_cast<std::uint64_t>(digit_of[static_cast<unsigned char>(text[i])]);
        const std::uint64_t scale = pow58[count];
        std::uint64_t carry = chunk;
        for (auto& limb : limbs) {
            // The limb is below 2^32 and scale is at most 58^5, so x fits in 64 bits. The low 32
            // bits stay in the limb and the rest carries on.
            const std::uint64_t x = limb * scale + carry;
            limb = static_cast<std::uint32_t>(x);
            carry = x >> 32;
        }
        // After a full pass the carry is at most 58^5, which is below 2^32, so one new limb always
        // suffices.
        if (carry != 0) limbs.push_back(static_cast<std::uint32_t>(carry));
    }

    std::size_t top_bytes = 0;
    if (!limbs.empty())
        for (std::uint32_t v = limbs.back(); v != 0; v >>= 8) ++top_bytes;
    // The output size is exact: the zero bytes, 4 bytes for each lower limb, and the significant
    // bytes of the top limb.
    std::vector<std::uint8_t> out(zeros + (limbs.empty() ? 0 : (limbs.size() - 1) * 4 + top_bytes));
    std::size_t at = zeros;
    for (std::size_t n = limbs.size(); n-- > 0;) {
        // Bytes come out big-endian, most significant limb first.
        const std::uint32_t v = limbs[n];
        // The top limb is written without leading zero bytes.
        for (int shift = n + 1 == limbs.size() ? static_cast<int>(top_bytes - 1) * 8 : 24; shift >= 0; shift -= 8)
            out[at++] = static_cast<std::uint8_t>(v >> shift);
    }
    return out;
}

}  // namespace tovi
