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
    Float128 f;
    if (auto r = decode_hex_fixed(*text, f.bytes_); !r)
        return std::unexpected(ConversionError::hex_decode(*text, std::move(r.error())));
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
