/*
 * Converts a bitset between its text form of '0' and '1' characters, highest bit first, and its
 * binary form, a varint bit count followed by the packed bytes. In both forms bit i is stored in
 * byte i/8 at position i%8, so from_string and from_bin build the layout that to_string and to_bin
 * read back. Each reader rejects input a bitset cannot hold: a character other than '0' or '1',
 * more bits than fit in 32 bits, or set padding bits in the last binary byte.
 */
#include "tovi/bitset.hpp"

#include <limits>

namespace tovi {

std::string InvalidBitset::message() const {
    switch (kind) {
        case Kind::Character:
            return "a bitset is written with '0' and '1' only (position " + std::to_string(position) + ")";
        case Kind::Length: return "a bitset holds at most 4294967295 bits";
    }
    return {};
}

Result<Bitset, InvalidBitset> Bitset::from_string(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(InvalidBitset(InvalidBitset::Kind::Length));
    Bitset b;
    b.bits_ = static_cast<std::uint32_t>(text.size());
    b.bytes_.assign((text.size() + 7) / 8, 0);
    // The text starts with the highest bit.
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (c != '0' && c != '1') [[unlikely]]
            return std::unexpected(InvalidBitset(InvalidBitset::Kind::Character, k));
        // Character k maps to bit size-1-k: for "110", k=0 sets bit 2 and k=1 sets bit 1, so byte
        // 0 becomes 0b110.
        const std::size_t i = text.size() - 1 - k;
        b.bytes_[i / 8] |= static_cast<std::uint8_t>((c - '0') << (i % 8));
    }
    return b;
}

Result<Bitset, SerializeError> Bitset::from_bin(ByteStream& in) {
    auto n = in.read_var_u32();
    if (!n) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(n.error())));
    auto data = in.read_bytes((static_cast<std::size_t>(*n) + 7) / 8);
    if (!data) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(data.error())));
    // With 10 bits the second byte holds bits 8 and 9, so shifting it right by 2 must leave zero;
    // a count that is a multiple of 8 has no padding bits to check.
    if (*n % 8 != 0 && (data->back() >> (*n % 8)) != 0) {
        SerializeError e(SerializeError::Kind::InvalidData);
        e.text = "bitset of " + std::to_string(*n) + " bits has bits set past its size";
        return std::unexpected(std::move(e));
    }
    Bitset b;
    b.bits_ = *n;
    b.bytes_.assign(data->begin(), data->end());
    return b;
}

std::string Bitset::to_string() const {
    std::string text(bits_, '0');
    for (std::uint32_t i = 0; i < bits_; ++i)
        if (test(i)) text[bits_ - 1 - i] = '1';
    return text;
}

void Bitset::to_bin(Bytes& out) const {
    out.write_var_u32(bits_);
    out.append(bytes_.data(), bytes_.size());
}

}  // namespace tovi
