// Base58 with the Bitcoin alphabet (123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz).
// Each leading zero byte is written as a leading '1' and read back as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovi/error.hpp"

namespace tovi {

class Base58Error final : public Error {
public:
    enum class Kind { InvalidCharacter, NonAsciiCharacter };
    static Base58Error invalid_character(char c, std::size_t index) {
        return Base58Error(Kind::InvalidCharacter, c, index);
    }
    static Base58Error non_ascii_character(std::size_t index) { return Base58Error(Kind::NonAsciiCharacter, '\0', index); }
    std::string message() const override;

    Kind kind;
    char character;     // InvalidCharacter only
    std::size_t index;  // byte offset in the text

private:
    Base58Error(Kind k, char c, std::size_t i) : kind(k), character(c), index(i) {}
};

std::string base58_encode(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>, Base58Error> base58_decode(std::string_view text);

}  // namespace tovi
