/*
 * Provides the byte-level pieces of the binary format: hex encoding and decoding, UTF-8 checking,
 * the error messages, and length-prefixed byte strings and strings. Bytes is the output buffer
 * that to_bin methods append to. ByteStream is the reading side, a view whose position each read
 * advances, and each read is logged at trace level; read_secret_bytes logs only the count. Lengths
 * are written as little-endian base-128 varints of at most five bytes. The readers fail with a
 * SerializeError that wraps the StreamError or Utf8Error that stopped them.
 */
#include "tovi/bytes.hpp"

#include <string>

#include "json/text_codec.hpp"
#include "tovi/log.hpp"

namespace tovi {
namespace {

// Decodes text (even length, checked by the caller) into out.
Result<void, HexError> decode_pairs(std::string_view text, std::uint8_t* out) {
    // Each pair is the high digit, then the low digit; an error gives the character's position in
    // text, so "0g" reports 'g' at 1.
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = text::hex_value(text[i]);
        if (hi < 0) return std::unexpected(HexError::invalid_character(text[i], i));
        int lo = text::hex_value(text[i + 1]);
        if (lo < 0) return std::unexpected(HexError::invalid_character(text[i + 1], i + 1));
        out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return {};
}

// Log target under which ByteStream reports each read.
constexpr std::string_view bytestream_target = "tovi::bytestream";

}  // namespace

std::string HexError::message() const {
    switch (kind) {
        case Kind::OddLength: return "Odd number of digits";
        case Kind::InvalidLength: return "Invalid string length";
        case Kind::InvalidCharacter: {
            std::string text = "Invalid character '";
            text += character;
            text += "' at position " + std::to_string(index);
            return text;
        }
    }
    return {};
}

std::string StreamError::message() const {
    switch (kind) {
        case Kind::Ended:
            return "stream ended, tried to read " + std::to_string(wanted) + " byte(s) but only " +
                   std::to_string(available) + " available";
        case Kind::InvalidHexChar: return "invalid hex character";
        case Kind::OddLength: return "odd number of chars in hex representation";
        case Kind::InvalidVarInt: return "varint too long to fit in u32";
    }
    return {};
}

std::string Utf8Error::message() const {
    // An error_len of 0 means the input ended inside a sequence, rather than holding a bad one.
    if (error_len == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
    return "invalid utf-8 sequence of " + std::to_string(error_len) + " bytes from index " +
           std::to_string(valid_up_to);
}

Result<void, Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes) {
    // Short texts are mostly ASCII and cheaper to look at here than to hand to the
    // SIMD check; anything else goes to it, and only a failure is looked at closely.
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n && bytes[i] < 0x80) ++i;
    if (i == n || text::utf8::valid(bytes.subspan(i))) return {};
    const unsigned char* p = bytes.data();
    // Walks one sequence at a time from the first non-ASCII byte to locate the fault; valid_up_to
    // is where the failing sequence starts, and error_len is 0 when the end of input cut that
    // sequence short.
    while (i < n) {
        const text::utf8::Sequence s = text::utf8::inspect(p + i, p + n);
        if (s.length == 0) {
            Utf8Error e;
            e.valid_up_to = i;
            e.error_len = s.cut_short ? 0 : s.valid;
            return std::unexpected(e);
        }
        i += s.length;
    }
    return {};  // not reached: the SIMD check found a fault
}

std::string SerializeError::message() const {
    switch (kind) {
        case Kind::StreamError: return "stream error";
        case Kind::InvalidSymbol: return "invalid symbol";
        case Kind::InvalidAsset: return "invalid asset";
        case Kind::Utf8Error: return "cannot decode bytes as utf-8";
        case Kind::InvalidCryptoData: return "invalid crypto data";
        case Kind::InvalidBool: return "cannot parse bool from stream";
        case Kind::InvalidTag:
            return "invalid tag (discriminant): " + std::to_string(tag) + " for variant type `" + text + "`";
        case Kind::InvalidData: return text;
        case Kind::ABIError: return "ABI error";
    }
    return {};
}

// Grows out once and then writes two digits per byte, high nibble first, so out gains exactly
// twice as many characters as there are bytes.
void append_hex(std::span<const std::uint8_t> bytes, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + bytes.size() * 2);
    char* p = out.data() + start;
    for (std::uint8_t b : bytes) {
        *p++ = text::hex_digits[b >> 4];
        *p++ = text::hex_digits[b & 0x0f];
    }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_hex(bytes, out);
    return out;
}

std::string Bytes::to_hex() const { return tovi::to_hex(data_); }

// An odd length fails before any digit is looked at.
Result<Bytes, HexError> Bytes::from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::unexpected(HexError::odd_length());
    std::vector<std::uint8_t> data(text.size() / 2);
    if (auto r = decode_pairs(text, data.data()); !r) return std::unexpected(std::move(r.error()));
    return Bytes(std::move(data));
}

// When the lengths match, decodes straight into out, which a bad character then leaves partly
// written; otherwise decodes into a scratch buffer and leaves out untouched.
Result<void, HexError> decode_hex_fixed(std::string_view text, std::span<std::uint8_t> out) {
    if (text.size() % 2 != 0) return std::unexpected(HexError::odd_length());
    // Characters are checked before the length, as a decoder of the whole text would.
    std::vector<std::uint8_t> tmp;
    std::uint8_t* dst = out.data();
    if (text.size() / 2 != out.size()) {
        tmp.resize(text.size() / 2);
        dst = tmp.data();
    }
    if (auto r = decode_pairs(text, dst); !r) return r;
    if (text.size() / 2 != out.size()) return std::unexpected(HexError::invalid_length());
    return {};
}

// Emits seven bits per byte, low bits first, with the high bit set on every byte but the last: 300
// becomes 0xac 0x02.
void Bytes::write_var_u32(std::uint32_t v) {
    while (v >= 0x80) {
        data_.push_back(static_cast<std::uint8_t>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    data_.push_back(static_cast<std::uint8_t>(v));
}

// Writes the length as a varint and then the raw bytes, the layout from_bin reads back.
void Bytes::to_bin(Bytes& out) const {
    out.write_var_u32(static_cast<std::uint32_t>(data_.size()));
    out.append(data_);
}

Result<Bytes, SerializeError> Bytes::from_bin(ByteStream& in) {
    auto len = in.read_var_u32();
    if (!len) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(len.error())));
    auto bytes = in.read_bytes(*len);
    if (!bytes) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(bytes.error())));
    return Bytes(*bytes);
}

// Uses the same layout as Bytes::to_bin, so strings and byte strings share one wire form.
void string_to_bin(std::string_view s, Bytes& out) {
    out.write_var_u32(static_cast<std::uint32_t>(s.size()));
    out.append(s.data(), s.size());
}

Result<std::string, SerializeError> string_from_bin(ByteStream& in) {
    auto len = in.read_var_u32();
    if (!len) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(len.error())));
    auto bytes = in.read_bytes(*len);
    if (!bytes) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(bytes.error())));
    // The bytes become a string only after they pass the UTF-8 check; a failure is returned as a
    // Utf8Error wrapped in a SerializeError.
    if (auto ok = validate_utf8(*bytes); !ok)
        return std::unexpected(SerializeError::wrap(SerializeError::Kind::Utf8Error, std::move(ok.error())));
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// Does no bounds check, so the caller must already know that pos_ is inside the data.
std::uint8_t ByteStream::traced_byte() {
    const std::uint8_t b = data_[pos_++];
    log::message(log::Level::Trace, bytestream_target, [&] {
        std::string text = "read 1 byte - hex: ";
        append_hex(std::span(&b, 1), text);
        return text;
    });
    return b;
}

// Does no bounds check either; the returned view points into the stream's data.
std::span<const std::uint8_t> ByteStream::traced_bytes(std::size_t n) {
    auto view = data_.subspan(pos_, n);
    pos_ += n;
    log::message(log::Level::Trace, bytestream_target, [&] {
        std::string text = "read " + std::to_string(n) + " bytes - hex: ";
        append_hex(view, text);
        return text;
    });
    return view;
}

// Checks the bound itself and fails with the wanted and available counts, without moving the
// position; the bytes are never written to the log.
Result<std::span<const std::uint8_t>, StreamError> ByteStream::read_secret_bytes(std::size_t n) {
    const std::size_t available = data_.size() - pos_;
    if (n > available) return std::unexpected(StreamError::ended(n, available));
    auto view = data_.subspan(pos_, n);
    pos_ += n;
    log::message(log::Level::Trace, bytestream_target,
                 [&] { return "read " + std::to_string(n) + " bytes - hex: (secret, not shown)"; });
    return view;
}

Result<std::uint32_t, StreamError> ByteStream::read_var_u32() {
    // Reads byte by byte so that a failure leaves the position at the failing byte,
    // as separate single-byte reads would.
    std::uint32_t result = 0;
    // After four bytes, 28 bits are filled.
    for (int i = 0; i < 4; ++i) {
        auto b = read_byte();
        if (!b) return std::unexpected(std::move(b.error()));
        result |= static_cast<std::uint32_t>(*b & 0x7f) << (7 * i);
        if ((*b & 0x80) == 0) return result;
    }
    // The fifth byte supplies bits 28 and up and must not set the continuation bit, so no varint
    // is longer than five bytes.
    auto b = read_byte();
    if (!b) return std::unexpected(std::move(b.error()));
    if (*b & 0x80) return std::unexpected(StreamError::invalid_var_int());
    return result | (static_cast<std::uint32_t>(*b) << 28);
}

}  // namespace tovi
