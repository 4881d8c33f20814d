#include "tovi/float128.hpp"

#include <cstring>

namespace tovi {
namespace {
constexpr const char* no_native_f128 = "not implemented: no native f128 support";
}

Result<Float128, ConversionError> Float128::from_json_value(const JsonValue& value) {
    if (value.is_number()) fatal(no_native_f128);
    const std::string* text = value.if_string();
    if (text == nullptr) return std::unexpected(ConversionError::incompatible(float128_type_name, value));
    // The chain's node writes a float128 as "0x" and the 32 digits; the bare digits are
    // this library's own form (and what it writes). Both are read, so that rows read from
    // a node pack again.
    std::string_view digits = *text;
    const bool prefixed = digits.starts_with("0x");
    if (prefixed) digits.remove_prefix(2);
    Float128 f;
    if (auto r = decode_hex_fixed(digits, f.bytes_); !r) {
        HexError e = std::move(r.error());
        if (prefixed && e.kind == HexError::Kind::InvalidCharacter) e = HexError::invalid_character(e.character, e.index + 2);
        return std::unexpected(ConversionError::hex_decode(*text, std::move(e)));
    }
    return f;
}

Float128 Float128::from_text(std::string_view) { fatal(no_native_f128); }

Result<Float128, SerializeError> Float128::from_bin(ByteStream& in) {
    auto data = in.read_bytes(16);
    if (!data) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(data.error())));
    Float128 f;
    std::memcpy(f.bytes_.data(), data->data(), 16);
    return f;
}

}  // namespace tovi
