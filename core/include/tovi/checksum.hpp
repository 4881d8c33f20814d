// Digests of 160, 256 and 512 bits. Text and JSON form: lower-case hex; binary form:
// the raw bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tovi/bytes.hpp"
#include "tovi/error.hpp"
#include "tovi/json.hpp"

namespace tovi {

// A digest of exactly N bytes, kept inline. The binary form is those bytes alone, and equality
// compares every byte.
template <std::size_t N>
class Checksum {
public:
    static constexpr std::size_t size = N;

    constexpr Checksum() noexcept = default;
    constexpr explicit Checksum(const std::array<std::uint8_t, N>& bytes) noexcept : bytes_(bytes) {}

    // Hex of exactly 2*N digits, either letter case.
    static Result<Checksum, HexError> from_hex(std::string_view text) {
        Checksum c;
        // decode_hex_fixed writes straight into c's bytes. If it fails, its HexError is passed on
        // unchanged and c is discarded.
        if (auto r = decode_hex_fixed(text, c.bytes_); !r) return std::unexpected(std::move(r.error()));
        return c;
    }

    std::string to_hex() const { return tovi::to_hex(bytes_); }
    JsonValue to_json() const { return JsonValue(to_hex()); }

    const std::array<std::uint8_t, N>& bytes() const noexcept { return bytes_; }
    // Mutable access, so callers such as hash routines can fill the bytes in place.
    std::array<std::uint8_t, N>& bytes() noexcept { return bytes_; }

    // No length prefix is written, so a reader must already know N, as from_bin does.
    void to_bin(Bytes& out) const { out.append(bytes_); }
    static Result<Checksum, SerializeError> from_bin(ByteStream& in) {
        // If the stream holds fewer than N bytes, from_bin returns a StreamError wrapping the
        // stream's own error, and no Checksum is built.
        auto data = in.read_bytes(N);
        if (!data) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(data.error())));
        Checksum c;
        std::memcpy(c.bytes_.data(), data->data(), N);
        return c;
    }

    friend constexpr bool operator==(const Checksum&, const Checksum&) noexcept = default;

private:
    // Value-initialised, so a default-constructed Checksum is all zero bytes.
    std::array<std::uint8_t, N> bytes_{};
};

using Checksum160 = Checksum<20>;
using Checksum256 = Checksum<32>;
using Checksum512 = Checksum<64>;

}  // namespace tovi
