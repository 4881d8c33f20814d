// Base58 with the Bitcoin alphabet (123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz).
// Each leading zero byte is written as a leading '1' and read back as one.
//
// The conversion is the schoolbook one, quadratic in the length: callers that take text
// from outside bound its length first (key and signature texts are refused beyond their
// longest valid form before they get here). The scratch numbers are wiped, since the
// bytes may be a private key.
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

// The most characters that n bytes can take in base58: ceil(n * log(256) / log(58)).
constexpr std::size_t base58_max_length(std::size_t n) noexcept {
    // 1.365658238 is log(256) / log(58) rounded up, so this never falls short.
    return static_cast<std::size_t>((static_cast<unsigned __int128>(n) * 1365658238u + 999999999u) / 1000000000u);
}

// Whether `c` is one of the 58 characters.
bool is_base58_char(char c) noexcept;

std::string base58_encode(std::span<const std::uint8_t> bytes);
// Appends the text to `out`, after making room for it, so that it is written once and
// no copy is left behind by a reallocation.
void base58_encode_append(std::span<const std::uint8_t> bytes, std::string& out);
// The bytes are allocated once at their final size; the caller wipes them if secret.
Result<std::vector<std::uint8_t>, Base58Error> base58_decode(std::string_view text);

}  // namespace tovi
