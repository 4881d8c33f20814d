// The leaves of every ABI value: the 33 built-in types (AntelopeType), the tagged value
// that holds one leaf (AntelopeValue), its four conversions (JSON, text, binary in and
// out) and their error (InvalidValue).
//
// The ABI encoder and decoder call encode_leaf / decode_leaf, which convert straight
// between JSON and bytes without building an AntelopeValue; they give exactly the
// results and errors of from_json_value + to_bin and of from_bin + to_json_value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "tovi/asset.hpp"
#include "tovi/bitset.hpp"
#include "tovi/bytes.hpp"
#include "tovi/checksum.hpp"
#include "tovi/convert.hpp"
#include "tovi/crypto.hpp"
#include "tovi/error.hpp"
#include "tovi/float128.hpp"
#include "tovi/json.hpp"
#include "tovi/log.hpp"
#include "tovi/name.hpp"
#include "tovi/symbol.hpp"
#include "tovi/time.hpp"

namespace tovi {

// ---- AntelopeType ----------------------------------------------------------------------

// The built-in ABI types. The order is fixed: it is the index of each type.
enum class AntelopeType : std::uint8_t {
    Bool, Int8, Int16, Int32, Int64, Int128, Uint8, Uint16, Uint32, Uint64, Uint128,
    VarInt32, VarUint32, Float32, Float64, Float128, Bytes, String, TimePoint, TimePointSec,
    BlockTimestamp, Checksum160, Checksum256, Checksum512, PublicKey, PrivateKey, Signature,
    Name, SymbolCode, Symbol, Asset, ExtendedAsset, Bitset,
};

inline constexpr std::size_t antelope_type_count = 33;

namespace detail {

inline constexpr std::array<std::string_view, antelope_type_count> antelope_abi_names = {
    "bool", "int8", "int16", "int32", "int64", "int128", "uint8", "uint16", "uint32", "uint64",
    "uint128", "varint32", "varuint32", "float32", "float64", "float128", "bytes", "string",
    "time_point", "time_point_sec", "block_timestamp_type", "checksum160", "checksum256",
    "checksum512", "public_key", "private_key", "signature", "name", "symbol_code", "symbol",
    "asset", "extended_asset", "bitset",
};

inline constexpr std::array<std::string_view, antelope_type_count> antelope_debug_names = {
    "Bool", "Int8", "Int16", "Int32", "Int64", "Int128", "Uint8", "Uint16", "Uint32", "Uint64",
    "Uint128", "VarInt32", "VarUint32", "Float32", "Float64", "Float128", "Bytes", "String",
    "TimePoint", "TimePointSec", "BlockTimestamp", "Checksum160", "Checksum256", "Checksum512",
    "PublicKey", "PrivateKey", "Signature", "Name", "SymbolCode", "Symbol", "Asset", "ExtendedAsset", "Bitset",
};

// Name lookup is on the path of every leaf, so it is a perfect hash over the length and
// the last two characters, followed by one comparison. The factors were searched for
// (the first character is not needed since "bitset" joined); the table below refuses
// to compile if they ever stop separating the 33 names.
constexpr unsigned antelope_name_hash(std::string_view s) noexcept {
    const auto at = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(s[i])); };
    return (static_cast<unsigned>(s.size()) * 3u + at(s.size() - 1) * 16u + at(s.size() - 2)) & 63u;
}

inline constexpr std::array<std::uint8_t, 64> antelope_name_slots = [] {
    std::array<std::uint8_t, 64> slots{};
    for (auto& s : slots) s = 0xff;
    for (std::size_t i = 0; i < antelope_type_count; ++i) {
        const unsigned h = antelope_name_hash(antelope_abi_names[i]);
        // A collision makes this a non-constant expression: a compile error.
        if (slots[h] != 0xff) throw "type name hash collision";
        slots[h] = static_cast<std::uint8_t>(i);
    }
    return slots;
}();

}  // namespace detail

// The ABI name ("uint64", "block_timestamp_type"); also the display form.
constexpr std::string_view antelope_type_name(AntelopeType t) noexcept {
    return detail::antelope_abi_names[static_cast<std::size_t>(t)];
}

// The member name ("Uint64", "BlockTimestamp"); the debug form.
constexpr std::string_view antelope_type_debug_name(AntelopeType t) noexcept {
    return detail::antelope_debug_names[static_cast<std::size_t>(t)];
}

// The type whose ABI name is exactly `name` (case-sensitive, nothing trimmed).
constexpr std::optional<AntelopeType> antelope_type_from_name(std::string_view name) noexcept {
    // The ABI names are 4 to 20 characters long.
    if (name.size() < 4 || name.size() > 20) return std::nullopt;
    const std::uint8_t slot = detail::antelope_name_slots[detail::antelope_name_hash(name)];
    if (slot == 0xff || detail::antelope_abi_names[slot] != name) return std::nullopt;
    return static_cast<AntelopeType>(slot);
}

// ---- InvalidValue ----------------------------------------------------------------------

// Text that is neither "true" nor "false" read as a bool.
class ParseBoolError final : public Error {
public:
    std::string message() const override { return "provided string was not `true` or `false`"; }
};

// The error of AntelopeValue::from_json_value and AntelopeValue::from_str.
class InvalidValue final : public Error {
public:
    enum class Kind {
        IncompatibleVariantTypes, Bool, Conversion, Name, Symbol, Asset, FromHex, CryptoData,
        Utf8Error, JsonParse, DateTimeParse, TypenameParseError, IncorrectChecksumSize,
        IntConversionError, InvalidData, Bitset,
    };

    static InvalidValue incompatible(std::string_view type_name, JsonValue value) {
        InvalidValue e(Kind::IncompatibleVariantTypes);
        e.type_name = type_name;
        e.value = std::move(value);
        return e;
    }
    static InvalidValue bool_parse(ParseBoolError source) { return wrap(Kind::Bool, std::move(source)); }
    static InvalidValue conversion(ConversionError source) { return wrap(Kind::Conversion, std::move(source)); }
    static InvalidValue name(InvalidName source) { return wrap(Kind::Name, std::move(source)); }
    static InvalidValue symbol(InvalidSymbol source) { return wrap(Kind::Symbol, std::move(source)); }
    static InvalidValue asset(std::string_view repr, InvalidAsset source) {
        InvalidValue e = wrap(Kind::Asset, std::move(source));
        e.repr = repr;
        return e;
    }
    static InvalidValue from_hex(HexError source) { return wrap(Kind::FromHex, std::move(source)); }
    static InvalidValue crypto_data(InvalidCryptoData source) { return wrap(Kind::CryptoData, std::move(source)); }
    static InvalidValue utf8_error(Utf8Error source) { return wrap(Kind::Utf8Error, std::move(source)); }
    static InvalidValue json_parse(JsonError source) { return wrap(Kind::JsonParse, std::move(source)); }
    static InvalidValue date_time_parse(TimeError source) { return wrap(Kind::DateTimeParse, std::move(source)); }
    static InvalidValue bitset(InvalidBitset source) { return wrap(Kind::Bitset, std::move(source)); }
    // The type-name parser's and the checksum-size errors are whatever error types
    // those facilities have.
    template <class E>
    static InvalidValue typename_parse_error(E source) { return wrap(Kind::TypenameParseError, std::move(source)); }
    template <class E>
    static InvalidValue incorrect_checksum_size(E source) { return wrap(Kind::IncorrectChecksumSize, std::move(source)); }
    static InvalidValue int_conversion_error(std::string_view size, IntRangeError source) {
        InvalidValue e = wrap(Kind::IntConversionError, std::move(source));
        e.size = size;
        return e;
    }
    static InvalidValue invalid_data(std::string message) {
        InvalidValue e(Kind::InvalidData);
        e.data_message = std::move(message);
        return e;
    }

    std::string message() const override;

    Kind kind;
    std::string type_name;     // IncompatibleVariantTypes: `typename`, the ABI name
    JsonValue value;           // IncompatibleVariantTypes: `value`, an owned copy
    std::string repr;          // Asset: the asset text that failed
    std::string size;          // IntConversionError: the target integer type
    std::string data_message;  // InvalidData: `message`

private:
    explicit InvalidValue(Kind k) : kind(k) {}
    template <class E>
    static InvalidValue wrap(Kind k, E source) {
        InvalidValue e(k);
        e.set_source(std::move(source));
        return e;
    }
};

// ---- AntelopeValue ---------------------------------------------------------------------

namespace detail {

// An owned value held out of line, copied deeply. Keeps the large alternatives from
// growing every AntelopeValue.
template <class T>
class Box {
public:
    explicit Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    const T& operator*() const noexcept { return *p_; }
    friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

private:
    std::unique_ptr<T> p_;
};

// A 128-bit integer aligned to 8 bytes: the natural 16-byte alignment would add 8 bytes
// of padding to every AntelopeValue.
template <class T>
struct [[gnu::packed, gnu::aligned(8)]] Slot128 {
    T v;
    friend bool operator==(const Slot128& a, const Slot128& b) { return T(a.v) == T(b.v); }
};

template <class S> struct Unwrap { using type = S; };
template <class T> struct Unwrap<Box<T>> { using type = T; };
template <class T> struct Unwrap<Slot128<T>> { using type = T; };

}  // namespace detail

class AntelopeValue {
public:
    // One alternative per AntelopeType, at its index.
    using Storage = std::variant<
        bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t, detail::Slot128<int128>,
        std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, detail::Slot128<uint128>,
        std::int32_t, std::uint32_t, float, double, tovi::Float128, tovi::Bytes, std::string,
        tovi::TimePoint, tovi::TimePointSec, tovi::BlockTimestamp, tovi::Checksum160, tovi::Checksum256,
        detail::Box<tovi::Checksum512>, detail::Box<tovi::PublicKey>, detail::Box<tovi::PrivateKey>,
        detail::Box<tovi::Signature>, tovi::Name, tovi::SymbolCode, tovi::Symbol, tovi::Asset,
        tovi::ExtendedAsset, detail::Box<tovi::Bitset>>;
    static_assert(std::variant_size_v<Storage> == antelope_type_count);

    // The C++ type of the value an AntelopeType holds (int128 for Int128, PublicKey for
    // PublicKey, std::int32_t for VarInt32, ...).
    template <AntelopeType T>
    using held_t = typename detail::Unwrap<std::variant_alternative_t<static_cast<std::size_t>(T), Storage>>::type;

    template <AntelopeType T>
    static AntelopeValue make(held_t<T> value) {
        using S = std::variant_alternative_t<static_cast<std::size_t>(T), Storage>;
        if constexpr (std::is_same_v<S, held_t<T>>)
            return AntelopeValue(Storage(std::in_place_index<static_cast<std::size_t>(T)>, std::move(value)));
        else
            return AntelopeValue(Storage(std::in_place_index<static_cast<std::size_t>(T)>, S{std::move(value)}));
    }

    AntelopeType type() const noexcept { return static_cast<AntelopeType>(v_.index()); }

    // The held value; asking for another type than type() is a broken invariant (fatal).
    // Class types come back by const reference, 128-bit integers by value.
    template <AntelopeType T>
    decltype(auto) get() const {
        if (type() != T) wrong_type(T);
        const auto& s = *std::get_if<static_cast<std::size_t>(T)>(&v_);
        using S = std::remove_cvref_t<decltype(s)>;
        if constexpr (std::is_same_v<S, detail::Box<held_t<T>>>)
            return static_cast<const held_t<T>&>(*s);
        else if constexpr (std::is_same_v<S, detail::Slot128<held_t<T>>>)
            return held_t<T>(s.v);
        else
            return static_cast<const held_t<T>&>(s);
    }

    // JSON to value, by the rules of type `t`.
    static Result<AntelopeValue, InvalidValue> from_json_value(AntelopeType t, const JsonValue& value);
    // Text to value, by the rules of type `t`. float128 has no text form: fatal.
    static Result<AntelopeValue, InvalidValue> from_str(AntelopeType t, std::string_view text);
    // One value of type `t` read from the stream.
    static Result<AntelopeValue, SerializeError> from_bin(AntelopeType t, ByteStream& in);

    // The JSON form. Never fails (a WebAuthn key has no text form, which is fatal).
    JsonValue to_json_value() const;
    // Appends the binary form.
    void to_bin(Bytes& out) const;

    friend bool operator==(const AntelopeValue&, const AntelopeValue&) = default;

private:
    explicit AntelopeValue(Storage v) noexcept : v_(std::move(v)) {}
    [[noreturn]] void wrong_type(AntelopeType asked) const;

    Storage v_;
};

// The encoder's leaf: AntelopeValue::from_json_value(t, value) followed by to_bin(out),
// without building the value. On failure `out` is left as it was.
Result<void, InvalidValue> encode_leaf(AntelopeType t, const JsonValue& value, Bytes& out);

// encode_leaf of a JSON string holding `text`, without making that JSON value when the
// type reads its JSON string by its text form (names, assets, keys, ...).
Result<void, InvalidValue> encode_leaf_text(AntelopeType t, std::string_view text, Bytes& out);

// The leaves most values are made of (names, strings, assets) written straight from
// their text, in line. False, with `out` as it was, when `t` is another type or the text
// does not read, or while a listener wants the leaves' events: encode_leaf_text then
// writes it or words the error.
inline bool encode_common_leaf_text(AntelopeType t, std::string_view text, Bytes& out) {
    if (log::enabled(log::Level::Info)) [[unlikely]]
        return false;
    switch (t) {
        case AntelopeType::Name:
            if (auto name = Name::make(text)) [[likely]] {
                out.write_le(name->value());
                return true;
            }
            return false;
        case AntelopeType::String: string_to_bin(text, out); return true;
        case AntelopeType::Asset:
            if (auto asset = Asset::from_string(text)) [[likely]] {
                asset->to_bin(out);
                return true;
            }
            return false;
        default: return false;
    }
}

// The decoder's leaf: AntelopeValue::from_bin(t, in) followed by to_json_value().
Result<JsonValue, SerializeError> decode_leaf(AntelopeType t, ByteStream& in);

}  // namespace tovi
