// A row of bits (the ABI's `bitset`). Text and JSON form: one '0' or '1' per bit, the
// highest bit first ("110001011"); binary form: the bit count as a varuint32, then
// ceil(n/8) bytes, byte 0 holding bits 0-7 with the lowest bit first, the bits past the
// count written as 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tovi/bytes.hpp"
#include "tovi/error.hpp"
#include "tovi/json.hpp"

namespace tovi {

// A bitset text that is not one: a character other than '0' and '1', or more bits than
// a varuint32 counts.
class InvalidBitset final : public Error {
public:
    enum class Kind { Character, Length };
    explicit InvalidBitset(Kind k, std::size_t at = 0) : kind(k), position(at) {}
    std::string message() const override;
    Kind kind;
    std::size_t position;  // Character: where in the text
};

class Bitset {
public:
    Bitset() = default;

    static Result<Bitset, InvalidBitset> from_string(std::string_view text);
    // Refuses bits set past the count: the node packs them as 0, so a 1 there is not
    // a bitset it wrote, and reading it would make two encodings of one value.
    static Result<Bitset, SerializeError> from_bin(ByteStream& in);

    std::string to_string() const;
    JsonValue to_json() const { return JsonValue(to_string()); }
    void to_bin(Bytes& out) const;

    std::uint32_t size() const noexcept { return bits_; }
    bool test(std::uint32_t i) const noexcept { return (bytes_[i / 8] >> (i % 8)) & 1u; }
    // The packed bytes, bit i in byte i / 8 at (1 << i % 8).
    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

    friend bool operator==(const Bitset&, const Bitset&) = default;

private:
    std::uint32_t bits_ = 0;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tovi
