// Name: account, action, table and permission names. A 64-bit value with a text form
// of at most 13 characters from ".12345abcdefghijklmnopqrstuvwxyz"; text enters only
// through Name::make, which accepts exactly the normalized texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tovi/bytes.hpp"
#include "tovi/error.hpp"

namespace tovi {

class InvalidName final : public Error {
public:
    enum class Kind { TooLong, InvalidNormalization };
    static InvalidName too_long(std::string_view name) { return InvalidName(Kind::TooLong, std::string(name), {}); }
    static InvalidName invalid_normalization(std::string_view given, std::string normalized) {
        return InvalidName(Kind::InvalidNormalization, std::string(given), std::move(normalized));
    }
    std::string message() const override;

    Kind kind;
    std::string given;       // TooLong: `name`; InvalidNormalization: `given`
    std::string normalized;  // InvalidNormalization only

private:
    InvalidName(Kind k, std::string g, std::string n) : kind(k), given(std::move(g)), normalized(std::move(n)) {}
};

class Name {
public:
    constexpr Name() noexcept = default;
    constexpr explicit Name(std::uint64_t value) noexcept : value_(value) {}

    // Parses text: the only way to make a name from text.
    static Result<Name, InvalidName> make(std::string_view text);

    constexpr std::uint64_t value() const noexcept { return value_; }

    // Text form: trailing dots trimmed, 0 gives "".
    std::string to_string() const;
    // Writes the text form into buf (at least 13 bytes); returns its length.
    std::size_t write_text(char* buf) const noexcept;

    // Equal to text when the text form equals it byte for byte (no parsing).
    bool equals_text(std::string_view text) const noexcept;

    void to_bin(Bytes& out) const { out.write_le(value_); }
    static Result<Name, SerializeError> from_bin(ByteStream& in);

    friend constexpr bool operator==(Name, Name) noexcept = default;

private:
    std::uint64_t value_ = 0;
};

}  // namespace tovi

template <>
struct std::hash<tovi::Name> {
    std::size_t operator()(tovi::Name n) const noexcept { return std::hash<std::uint64_t>{}(n.value()); }
};
