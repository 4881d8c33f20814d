// The two buffers every binary form passes through: Bytes (owned output, appended to)
// and ByteStream (a read cursor over bytes it does not own). Fixed-width values are
// little-endian; counts and lengths are LEB128.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovi/error.hpp"
#include "tovi/log.hpp"

namespace tovi {

// Errors of hex decoding: "Odd number of digits", "Invalid character 'g' at position 1",
// "Invalid string length" (the last only from fixed-size decoders).
class HexError final : public Error {
public:
    enum class Kind { OddLength, InvalidCharacter, InvalidLength };
    static HexError odd_length() { return HexError(Kind::OddLength, '\0', 0); }
    static HexError invalid_character(char c, std::size_t index) { return HexError(Kind::InvalidCharacter, c, index); }
    static HexError invalid_length() { return HexError(Kind::InvalidLength, '\0', 0); }
    std::string message() const override;
    Kind kind;
    char character;
    std::size_t index;

private:
    HexError(Kind k, char c, std::size_t i) : kind(k), character(c), index(i) {}
};

class StreamError final : public Error {
public:
    enum class Kind { Ended, InvalidHexChar, OddLength, InvalidVarInt };
    static StreamError ended(std::size_t wanted, std::size_t available) {
        StreamError e(Kind::Ended);
        e.wanted = wanted;
        e.available = available;
        return e;
    }
    static StreamError invalid_var_int() { return StreamError(Kind::InvalidVarInt); }
    std::string message() const override;
    Kind kind;
    std::size_t wanted = 0;
    std::size_t available = 0;

private:
    explicit StreamError(Kind k) : kind(k) {}
};

// The UTF-8 validation error: "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
class Utf8Error final : public Error {
public:
    std::size_t valid_up_to = 0;
    // Length of the invalid sequence; 0 when the input ends inside a character.
    std::size_t error_len = 0;
    std::string message() const override;
};

// Checks UTF-8 the strict way (no overlongs, no surrogates, nothing above U+10FFFF).
Result<void, Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes);

class SerializeError final : public Error {
public:
    enum class Kind {
        StreamError, InvalidSymbol, InvalidAsset, Utf8Error, InvalidCryptoData, InvalidBool,
        InvalidTag, InvalidData, ABIError
    };
    // Wraps `source` under `kind` (StreamError, InvalidSymbol, InvalidAsset, Utf8Error,
    // InvalidCryptoData, ABIError).
    template <class E>
    static SerializeError wrap(Kind kind, E source) {
        SerializeError e(kind);
        e.set_source(std::move(source));
        return e;
    }
    static SerializeError invalid_bool() { return SerializeError(Kind::InvalidBool); }
    std::string message() const override;
    Kind kind;
    std::uint32_t tag = 0;     // InvalidTag
    std::string text;          // InvalidTag: variant name; InvalidData: message

    explicit SerializeError(Kind k) : kind(k) {}
};

class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::span<const std::uint8_t> data) : data_(data.begin(), data.end()) {}
    explicit Bytes(std::vector<std::uint8_t> data) noexcept : data_(std::move(data)) {}

    static Result<Bytes, HexError> from_hex(std::string_view text);
    std::string to_hex() const;

    void push_back(std::uint8_t b) { data_.push_back(b); }
    void append(std::span<const std::uint8_t> bytes) { append(bytes.data(), bytes.size()); }
    void append(const void* p, std::size_t n) {
        // insert copies once; resize would first fill the new bytes with zeros.
        const auto* bytes = static_cast<const std::uint8_t*>(p);
        data_.insert(data_.end(), bytes, bytes + n);
    }
    template <class T>
        requires(std::integral<T> || std::floating_point<T>)
    void write_le(T value) {
        static_assert(std::endian::native == std::endian::little);
        // A few bytes of known size: growing by them and copying them in is a store or
        // two, where a range insert goes through its general case.
        const std::size_t at = data_.size();
        data_.resize(at + sizeof value);
        std::memcpy(data_.data() + at, &value, sizeof value);
    }
    void write_u128_le(unsigned __int128 value) { append(&value, 16); }
    void write_var_u32(std::uint32_t v);

    const std::uint8_t* data() const noexcept { return data_.data(); }
    std::size_t size() const noexcept { return data_.size(); }
    bool empty() const noexcept { return data_.empty(); }
    void clear() noexcept { data_.clear(); }
    void reserve(std::size_t n) { data_.reserve(n); }
    std::span<const std::uint8_t> span() const noexcept { return data_; }
    const std::vector<std::uint8_t>& vec() const noexcept { return data_; }
    std::vector<std::uint8_t>& vec() noexcept { return data_; }

    // Binary form of a bytes value: LEB128 length, then the bytes.
    void to_bin(Bytes& out) const;
    static Result<Bytes, SerializeError> from_bin(class ByteStream& in);

    friend bool operator==(const Bytes&, const Bytes&) = default;

private:
    std::vector<std::uint8_t> data_;
};

// Lower-case hex of any byte range.
std::string to_hex(std::span<const std::uint8_t> bytes);
void append_hex(std::span<const std::uint8_t> bytes, std::string& out);
// Decodes hex into exactly out.size() bytes ("Invalid string length" otherwise).
Result<void, HexError> decode_hex_fixed(std::string_view text, std::span<std::uint8_t> out);

class ByteStream {
public:
    explicit ByteStream(std::span<const std::uint8_t> data) noexcept : data_(data) {}

    // Inline, as every value read goes through them; the trace event of each read is
    // made out of line, only when that level is on.
    Result<std::uint8_t, StreamError> read_byte() {
        if (pos_ >= data_.size()) [[unlikely]]
            return std::unexpected(StreamError::ended(1, 0));
        if (log::enabled(log::Level::Trace)) [[unlikely]]
            return traced_byte();
        return data_[pos_++];
    }
    Result<std::span<const std::uint8_t>, StreamError> read_bytes(std::size_t n) {
        const std::size_t available = data_.size() - pos_;
        if (n > available) [[unlikely]]
            return std::unexpected(StreamError::ended(n, available));
        if (log::enabled(log::Level::Trace)) [[unlikely]]
            return traced_bytes(n);
        auto view = data_.subspan(pos_, n);
        pos_ += n;
        return view;
    }
    // read_bytes for secret bytes (a private key): the trace event leaves them out.
    Result<std::span<const std::uint8_t>, StreamError> read_secret_bytes(std::size_t n);
    Result<std::uint32_t, StreamError> read_var_u32();

    template <class T>
        requires(std::integral<T> || std::floating_point<T>)
    Result<T, StreamError> read_le() {
        auto bytes = read_bytes(sizeof(T));
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        T value;
        std::memcpy(&value, bytes->data(), sizeof(T));
        return value;
    }

    std::size_t position() const noexcept { return pos_; }
    std::size_t remaining() const noexcept { return data_.size() - pos_; }
    std::size_t size() const noexcept { return data_.size(); }
    std::span<const std::uint8_t> data() const noexcept { return data_; }

private:
    std::uint8_t traced_byte();
    std::span<const std::uint8_t> traced_bytes(std::size_t n);

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// Every value with a binary form: to_bin appends, from_bin reads one value.
template <class T>
concept ABISerializable = requires(const T& value, Bytes& out, ByteStream& in) {
    value.to_bin(out);
    { T::from_bin(in) } -> std::same_as<Result<T, SerializeError>>;
};

// Text strings: LEB128 byte count, then the UTF-8 bytes.
void string_to_bin(std::string_view s, Bytes& out);
Result<std::string, SerializeError> string_from_bin(ByteStream& in);

}  // namespace tovi
