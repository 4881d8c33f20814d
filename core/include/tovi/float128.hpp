// Float128: an IEEE 754 binary128 value kept as its 16 stored bytes. No arithmetic and
// no conversion from or to native numbers: its text and JSON form is 32 hex digits,
// the bytes in stored order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tovi/bytes.hpp"
#include "tovi/convert.hpp"
#include "tovi/json.hpp"

namespace tovi {

class Float128 {
public:
    constexpr Float128() noexcept = default;
    constexpr explicit Float128(const std::array<std::uint8_t, 16>& bytes) noexcept : bytes_(bytes) {}

    // A JSON string of 32 hex digits. A JSON number would need a native conversion,
    // which does not exist: that stops with a Fatal.
    static Result<Float128, ConversionError> from_json_value(const JsonValue& value);
    // Text is a decimal number, which would need the same missing conversion: always Fatal.
    [[noreturn]] static Float128 from_text(std::string_view text);

    std::string to_hex() const { return tovi::to_hex(bytes_); }
    JsonValue to_json() const { return JsonValue(to_hex()); }
    const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }

    void to_bin(Bytes& out) const { out.append(bytes_); }
    static Result<Float128, SerializeError> from_bin(ByteStream& in);

    friend constexpr bool operator==(const Float128&, const Float128&) noexcept = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace tovi
