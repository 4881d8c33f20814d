/*
 * Converts Antelope leaf values between their text form, JSON values and the binary wire encoding,
 * and also encodes JSON straight to binary (and binary straight to JSON) without building an
 * AntelopeValue. dispatch turns a runtime AntelopeType into a template argument. The per-type
 * templates from_text, from_json, to_json, write_bin and read_bin then choose a conversion with if
 * constexpr. The public AntelopeValue methods and encode_leaf/decode_leaf wrap this work in
 * info-level log spans that show at most a prefix of private key text. Text and JSON failures come
 * back as InvalidValue, binary failures as SerializeError, and a type tag outside the enumeration
 * is fatal.
 */
#include "tovi/abi/value.hpp"

#include <cmath>

#include "tovi/crypto.hpp"
#include "tovi/log.hpp"

namespace tovi {
namespace {

// Target under which every span in this file is logged.
constexpr std::string_view log_target = "tovi::types::antelopevalue";

using T_ = AntelopeType;

// The C++ type that an AntelopeValue stores for each AntelopeType, used as the result type of
// every per-type conversion below.
template <AntelopeType T>
using held_t = AntelopeValue::held_t<T>;

// Compile-time membership test that the branch predicates below are built from, so each if
// constexpr chain can name groups of types.
template <AntelopeType T>
constexpr bool is_one_of(std::initializer_list<AntelopeType> types) {
    for (AntelopeType t : types)
        if (t == T) return true;
    return false;
}

// Integers converted by the signed / unsigned JSON conversions of their width.
template <AntelopeType T>
constexpr bool is_signed_int = is_one_of<T>({T_::Int8, T_::Int16, T_::Int32, T_::Int64, T_::Int128, T_::VarInt32});
// VarUint32 is grouped with the fixed unsigned widths, so it takes the same JSON and text
// conversions at its held type's width.
template <AntelopeType T>
constexpr bool is_unsigned_int =
    is_one_of<T>({T_::Uint8, T_::Uint16, T_::Uint32, T_::Uint64, T_::Uint128, T_::VarUint32});
// Float128 is left out on purpose: it has its own text and JSON parsers and writes itself in
// binary.
template <AntelopeType T>
constexpr bool is_float = is_one_of<T>({T_::Float32, T_::Float64});
// Types read from a JSON string only, by the same parser as their text form.
template <AntelopeType T>
constexpr bool is_text_type = is_one_of<T>({T_::Bytes, T_::String, T_::TimePoint, T_::TimePointSec,
                                            T_::BlockTimestamp, T_::Checksum160, T_::Checksum256,
                                            T_::Checksum512, T_::PublicKey, T_::PrivateKey, T_::Signature,
                                            T_::Name, T_::SymbolCode, T_::Symbol, T_::Asset,
                                            T_::Bitset});

// Calls f.template operator()<T>() for the runtime type t.
template <class F>
decltype(auto) dispatch(AntelopeType t, F&& f) {
    // Every case instantiates the callable for that type, so each lambda passed here must compile
    // for every listed type, usually by if constexpr branching.
    switch (t) {
#define TOVI_LEAF_CASE(M) \
    case AntelopeType::M: return f.template operator()<AntelopeType::M>();
        TOVI_LEAF_CASE(Bool) TOVI_LEAF_CASE(Int8) TOVI_LEAF_CASE(Int16) TOVI_LEAF_CASE(Int32)
        TOVI_LEAF_CASE(Int64) TOVI_LEAF_CASE(Int128) TOVI_LEAF_CASE(Uint8) TOVI_LEAF_CASE(Uint16)
        TOVI_LEAF_CASE(Uint32) TOVI_LEAF_CASE(Uint64) TOVI_LEAF_CASE(Uint128) TOVI_LEAF_CASE(VarInt32)
        TOVI_LEAF_CASE(VarUint32) TOVI_LEAF_CASE(Float32) TOVI_LEAF_CASE(Float64) TOVI_LEAF_CASE(Float128)
        TOVI_LEAF_CASE(Bytes) TOVI_LEAF_CASE(String) TOVI_LEAF_CASE(TimePoint) TOVI_LEAF_CASE(TimePointSec)
        TOVI_LEAF_CASE(BlockTimestamp) TOVI_LEAF_CASE(Checksum160) TOVI_LEAF_CASE(Checksum256)
        TOVI_LEAF_CASE(Checksum512) TOVI_LEAF_CASE(PublicKey) TOVI_LEAF_CASE(PrivateKey)
        TOVI_LEAF_CASE(Signature) TOVI_LEAF_CASE(Name) TOVI_LEAF_CASE(SymbolCode) TOVI_LEAF_CASE(Symbol)
        TOVI_LEAF_CASE(Asset) TOVI_LEAF_CASE(ExtendedAsset) TOVI_LEAF_CASE(Bitset)
#undef TOVI_LEAF_CASE
    }
    // Reached only for a value outside the listed enumerators, such as an integer cast to
    // AntelopeType; the raw number is printed.
    fatal("unknown AntelopeType " + std::to_string(static_cast<int>(t)));
}

// Tags a stream failure as SerializeError's StreamError kind so binary readers return one error
// type.
SerializeError stream_error(StreamError e) {
    return SerializeError::wrap(SerializeError::Kind::StreamError, std::move(e));
}

// Error naming both the requested type and the JSON value that did not fit it.
InvalidValue incompatible(AntelopeType t, const JsonValue& value) {
    return InvalidValue::incompatible(antelope_type_name(t), value);
}

// ---- text ------------------------------------------------------------------------------

// The text form of a type, shared by from_str and, for the string-only types, by
// from_json_value.
template <AntelopeType T>
Result<held_t<T>, InvalidValue> from_text(std::string_view text);

// Declared ahead because from_text for ExtendedAsset parses a JSON document and hands it here,
// while the definition follows from_text.
Result<ExtendedAsset, InvalidValue> extended_asset_from_json(const JsonValue& value);

template <AntelopeType T>
Result<held_t<T>, InvalidValue> from_text(std::string_view text) {
    using V = held_t<T>;
    // Only the exact lowercase words are accepted, so "True", "1" or " true" fail with a bool
    // parse error.
    if constexpr (T == T_::Bool) {
        if (text == "true") return true;
        if (text == "false") return false;
        return std::unexpected(InvalidValue::bool_parse(ParseBoolError()));
    } else if constexpr (is_signed_int<T> || is_unsigned_int<T>) {
        // Parsed at the held type's width, so out-of-range text such as "300" for Uint8 fails here
        // as a conversion error.
        auto r = str_to_int<V>(text);
        if (!r) return std::unexpected(InvalidValue::conversion(std::move(r.error())));
        return *r;
    } else if constexpr (is_float<T>) {
        auto r = parse_float<V>(text);
        // The failing text is kept in the error so the message can show what was given.
        if (!r) return std::unexpected(InvalidValue::conversion(ConversionError::float_error(text, r.error())));
        return *r;
    } else if constexpr (T == T_::Float128) {
        return tovi::Float128::from_text(text);
    } else if constexpr (T == T_::Bytes) {
        // Bytes text is hex. A decoding failure is reported as a hex error, not a conversion
        // error.
        auto r = tovi::Bytes::from_hex(text);
        if (!r) return std::unexpected(InvalidValue::from_hex(std::move(r.error())));
        return std::move(*r);
    } else if constexpr (T == T_::String) {
        // No validation: any text is a valid String.
        return std::string(text);
    } else if constexpr (is_one_of<T>({T_::TimePoint, T_::TimePointSec, T_::BlockTimestamp})) {
        auto r = V::from_str(text);
        if (!r) return std::unexpected(InvalidValue::date_time_parse(std::move(r.error())));
        return *r;
    } else if constexpr (is_one_of<T>({T_::Checksum160, T_::Checksum256, T_::Checksum512})) {
        auto r = V::from_hex(text);
        if (!r) return std::unexpected(InvalidValue::from_hex(std::move(r.error())));
        return *r;
    } else if constexpr (is_one_of<T>({T_::PublicKey, T_::PrivateKey, T_::Signature})) {
        auto r = V::make(text);
        if (!r) return std::unexpected(InvalidValue::crypto_data(std::move(r.error())));
        return *r;
    } else if constexpr (T == T_::Name) {
        auto r = tovi::Name::make(text);
        if (!r) return std::unexpected(InvalidValue::name(std::move(r.error())));
        return *r;
    } else if constexpr (T == T_::SymbolCode || T == T_::Symbol) {
        auto r = V::make(text);
        if (!r) return std::unexpected(InvalidValue::symbol(std::move(r.error())));
        return *r;
    } else if constexpr (T == T_::Asset) {
        auto r = tovi::Asset::from_string(text);
        if (!r) return std::unexpected(InvalidValue::asset(text, std::move(r.error())));
        return *r;
    } else if constexpr (T == T_::Bitset) {
        auto r = tovi::Bitset::from_string(text);
        if (!r) return std::unexpected(InvalidValue::bitset(std::move(r.error())));
        return std::move(*r);
    } else {
        // Proves ExtendedAsset is the only type left, so an enumerator added without a branch
        // above stops compilation instead of falling into this one.
        static_assert(T == T_::ExtendedAsset);
        // The text is a JSON document holding the object form.
        auto doc = parse_json(text);
        if (!doc) return std::unexpected(InvalidValue::json_parse(std::move(doc.error())));
        return extended_asset_from_json(*doc);
    }
}

// ---- JSON in ---------------------------------------------------------------------------

Result<ExtendedAsset, InvalidValue> extended_asset_from_json(const JsonValue& value) {
    // Only an object qualifies; a string, array or number is reported as incompatible with the
    // whole value shown.
    const JsonObject* object = value.if_object();
    if (object == nullptr) return std::unexpected(incompatible(T_::ExtendedAsset, value));
    // A missing "quantity" is passed to json_to_str as a JSON null, so it gets the same conversion
    // error as an explicit null.
    static const JsonValue null;
    const JsonValue* quantity = object->find("quantity");
    auto quantity_text = json_to_str(quantity ? *quantity : null);
    if (!quantity_text) return std::unexpected(InvalidValue::conversion(std::move(quantity_text.error())));
    // The quantity text is then held to the asset grammar, and its text goes into the error so the
    // message can quote it.
    auto asset = Asset::from_string(*quantity_text);
    if (!asset) return std::unexpected(InvalidValue::asset(*quantity_text, std::move(asset.error())));
    const JsonValue* contract = object->find("contract");
    const std::string* contract_text = contract ? contract->if_string() : nullptr;
    // A contract that is missing or not a string reports the whole object.
    if (contract_text == nullptr) return std::unexpected(incompatible(T_::ExtendedAsset, value));
    // The contract must also be a valid name; its name error is returned as is.
    auto name = Name::make(*contract_text);
    if (!name) return std::unexpected(InvalidValue::name(std::move(name.error())));
    return ExtendedAsset{*asset, *name};
}

template <AntelopeType T>
Result<held_t<T>, InvalidValue> from_json(const JsonValue& value) {
    using V = held_t<T>;
    // A JSON string such as "true" is not accepted here, unlike from_str, which reads text.
    if constexpr (T == T_::Bool) {
        if (!value.is_bool()) return std::unexpected(incompatible(T, value));
        return value.as_bool();
    } else if constexpr (is_signed_int<T> || is_unsigned_int<T>) {
        // The lambda lets one typed result hold either the signed or the unsigned JSON conversion,
        // chosen at compile time.
        Result<V, ConversionError> r = [&] {
            if constexpr (is_signed_int<T>) return json_to_int<V>(value);
            else return json_to_uint<V>(value);
        }();
        if (!r) return std::unexpected(InvalidValue::conversion(std::move(r.error())));
        return *r;
    } else if constexpr (is_float<T>) {
        auto r = json_to_float<V>(value);
        if (!r) return std::unexpected(InvalidValue::conversion(std::move(r.error())));
        return *r;
    } else if constexpr (T == T_::Float128) {
        auto r = tovi::Float128::from_json_value(value);
        if (!r) return std::unexpected(InvalidValue::conversion(std::move(r.error())));
        return *r;
    } else if constexpr (is_text_type<T>) {
        // String-only types reject numbers, objects and null outright, before any parsing of their
        // text.
        const std::string* text = value.if_string();
        if (text == nullptr) return std::unexpected(incompatible(T, value));
        // String skips from_text, which would only copy the text again.
        if constexpr (T == T_::String) return *text;
        else return from_text<T>(*text);
    } else {
        // ExtendedAsset is the one leaf read from a JSON object rather than from a string.
        static_assert(T == T_::ExtendedAsset);
        return extended_asset_from_json(value);
    }
}

// ---- JSON out --------------------------------------------------------------------------

JsonValue float_json(double d) { return std::isfinite(d) ? JsonValue(d) : JsonValue(); }

// Integers up to 64 bits become JSON numbers, while 128-bit integers become decimal strings.
template <AntelopeType T>
JsonValue to_json(const held_t<T>& v) {
    if constexpr (T == T_::Bool) {
        return JsonValue(v);
    } else if constexpr (T == T_::Int128) {
        // The JsonValue constructors used here take at most 64-bit integers, so the 128-bit value
        // goes out as its decimal text.
        return JsonValue(int128_to_string(v));
    } else if constexpr (T == T_::Uint128) {
        return JsonValue(uint128_to_string(v));
    } else if constexpr (is_signed_int<T>) {
        // Every narrower signed width, VarInt32 included, is widened to int64 so that one
        // JsonValue constructor serves them all.
        return JsonValue(static_cast<std::int64_t>(v));
    } else if constexpr (is_unsigned_int<T>) {
        return JsonValue(static_cast<std::uint64_t>(v));
    } else if constexpr (is_float<T>) {
        // Float32 is widened to double. NaN or an infinity becomes JSON null through float_json,
        // since JSON has no number for them.
        return float_json(static_cast<double>(v));
    } else if constexpr (T == T_::Bytes) {
        return JsonValue(v.to_hex());
    } else if constexpr (T == T_::String) {
        return JsonValue(v);
    } else if constexpr (T == T_::Name) {
        // write_text fills the buffer and returns the count of characters used, which sizes the
        // string.
        char buf[16];
        return JsonValue(std::string(buf, v.write_text(buf)));
    } else {
        // Float128, time points, checksums, keys, symbols and assets.
        return v.to_json();
    }
}

// ---- binary ----------------------------------------------------------------------------

std::uint32_t zigzag(std::int32_t x) noexcept {
    // Zigzag maps signed to unsigned so small magnitudes stay short as varints: x = -1 gives
    // 0xFFFFFFFE ^ 0xFFFFFFFF = 1, x = 1 gives 2 ^ 0 = 2, so 0, -1, 1, -2 become 0, 1, 2, 3.
    return (static_cast<std::uint32_t>(x) << 1) ^ static_cast<std::uint32_t>(x >> 31);
}

std::int32_t unzigzag(std::uint32_t u) noexcept {
    // Inverse of zigzag: u = 3 gives 1 ^ 0xFFFFFFFF = 0xFFFFFFFE, that is -2; u = 2 gives 1 ^ 0 =
    // 1.
    return static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1u)));
}

template <AntelopeType T>
void write_bin(const held_t<T>& v, Bytes& out) {
    if constexpr (T == T_::Bool) {
        // One byte, always 0 or 1, which read_bin insists on.
        out.push_back(v ? 1 : 0);
    } else if constexpr (T == T_::Int128 || T == T_::Uint128) {
        // Signed and unsigned 128-bit values share the 16-byte little-endian form; casting to
        // uint128 keeps the bit pattern.
        out.write_u128_le(static_cast<uint128>(v));
    } else if constexpr (T == T_::VarInt32) {
        // Zigzag first, so -1 becomes 1 and takes a single varint byte instead of five.
        out.write_var_u32(zigzag(v));
    } else if constexpr (T == T_::VarUint32) {
        out.write_var_u32(v);
    } else if constexpr (is_signed_int<T> || is_unsigned_int<T> || is_float<T>) {
        // Fixed-width integers and both float widths are written as their little-endian bytes.
        out.write_le(v);
    } else if constexpr (T == T_::String) {
        string_to_bin(v, out);
    } else {
        // Float128, Bytes, time points, checksums, keys, names, symbols, assets, ExtendedAsset and
        // Bitset write themselves.
        v.to_bin(out);
    }
}

template <AntelopeType T>
Result<held_t<T>, SerializeError> read_bin(ByteStream& in) {
    using V = held_t<T>;
    if constexpr (T == T_::Bool) {
        auto b = in.read_byte();
        if (!b) return std::unexpected(stream_error(std::move(b.error())));
        // Decoding is strict: a byte of 2 or more is an invalid bool rather than true.
        if (*b > 1) return std::unexpected(SerializeError::invalid_bool());
        return *b == 1;
    } else if constexpr (T == T_::Int128 || T == T_::Uint128) {
        auto data = in.read_bytes(16);
        if (!data) return std::unexpected(stream_error(std::move(data.error())));
        V v;
        // The 16 bytes read are copied into the value's storage as they stand.
        std::memcpy(&v, data->data(), 16);
        return v;
    } else if constexpr (T == T_::VarInt32 || T == T_::VarUint32) {
        auto u = in.read_var_u32();
        if (!u) return std::unexpected(stream_error(std::move(u.error())));
        // VarInt32 undoes the zigzag applied by write_bin, so an input varint of 3 decodes to -2.
        if constexpr (T == T_::VarInt32) return unzigzag(*u);
        else return *u;
    } else if constexpr (is_signed_int<T> || is_unsigned_int<T> || is_float<T>) {
        auto v = in.read_le<V>();
        if (!v) return std::unexpected(stream_error(std::move(v.error())));
        return *v;
    } else if constexpr (T == T_::String) {
        return string_from_bin(in);
    } else {
        // Each remaining type reads itself and returns its own SerializeError.
        return V::from_bin(in);
    }
}

// ---- the conversions -------------------------------------------------------------------

Result<AntelopeValue, InvalidValue> from_json_value_impl(AntelopeType t, const JsonValue& value) {
    // The lambda runs with T fixed to t's type, parses the JSON for that type and wraps the result
    // with make<T>.
    return dispatch(t, [&]<AntelopeType T>() -> Result<AntelopeValue, InvalidValue> {
        auto r = from_json<T>(value);
        if (!r) return std::unexpected(std::move(r.error()));
        return AntelopeValue::make<T>(std::move(*r));
    });
}

Result<AntelopeValue, SerializeError> from_bin_impl(AntelopeType t, ByteStream& in) {
    // The binary counterpart of the above: T is fixed by dispatch, and the value read is moved
    // into an AntelopeValue.
    return dispatch(t, [&]<AntelopeType T>() -> Result<AntelopeValue, SerializeError> {
        auto r = read_bin<T>(in);
        if (!r) return std::unexpected(std::move(r.error()));
        return AntelopeValue::make<T>(std::move(*r));
    });
}

Result<void, InvalidValue> encode_leaf_impl(AntelopeType t, const JsonValue& value, Bytes& out) {
    // Goes from JSON straight to bytes, with no AntelopeValue in between.
    return dispatch(t, [&]<AntelopeType T>() -> Result<void, InvalidValue> {
        if constexpr (T == T_::String) {
            // Written straight from the JSON text.
            const std::string* text = value.if_string();
            // Only a JSON string is accepted; its text is written without being copied first.
            if (text == nullptr) return std::unexpected(incompatible(T, value));
            string_to_bin(*text, out);
            return {};
        } else if constexpr (T == T_::Bytes) {
            // Hex decoded straight into the output, behind its length prefix.
            const std::string* text = value.if_string();
            if (text == nullptr) return std::unexpected(incompatible(T, value));
            // start marks where this leaf began, so a failed decode can cut the output back to it,
            // length prefix included.
            const std::size_t start = out.size();
            // Example: "0a1b" gives n = 2, so the prefix 2 is written and the two bytes are
            // decoded into the space that follows it.
            const std::size_t n = text->size() / 2;
            out.write_var_u32(static_cast<std::uint32_t>(n));
            const std::size_t body = out.size();
            // The body is sized first, so the hex decodes in place with no temporary buffer.
            out.vec().resize(body + n);
            if (auto r = decode_hex_fixed(*text, std::span(out.vec().data() + body, n)); !r) {
                // On failure the output is left as it was before this call, so the caller's
                // earlier bytes stay intact.
                out.vec().resize(start);
                return std::unexpected(InvalidValue::from_hex(std::move(r.error())));
            }
            return {};
        } else {
            // Every other type goes through from_json and write_bin, the same path as
            // AntelopeValue::from_json_value followed by to_bin.
            auto r = from_json<T>(value);
            if (!r) return std::unexpected(std::move(r.error()));
            write_bin<T>(*r, out);
            return {};
        }
    });
}

Result<JsonValue, SerializeError> decode_leaf_impl(AntelopeType t, ByteStream& in) {
    return dispatch(t, [&]<AntelopeType T>() -> Result<JsonValue, SerializeError> {
        if constexpr (T == T_::Bytes) {
            // Hex made straight from the input, without an owned copy of the bytes.
            auto len = in.read_var_u32();
            // Either the length prefix or the body running short is reported as a stream error.
            if (!len) return std::unexpected(stream_error(std::move(len.error())));
            auto data = in.read_bytes(*len);
            if (!data) return std::unexpected(stream_error(std::move(data.error())));
            return JsonValue(to_hex(*data));
        } else {
            auto r = read_bin<T>(in);
            if (!r) return std::unexpected(std::move(r.error()));
            // A String moves its decoded text into the JSON value; every other type goes through
            // to_json.
            if constexpr (T == T_::String) return JsonValue(std::move(*r));
            else return to_json<T>(*r);
        }
    });
}

// The spans around the conversions; their fields are built only when info is enabled.
// A private key's text is logged no further than its prefix.
log::Span from_json_value_span(AntelopeType t, const JsonValue& value) {
    // For a private key given as a string, the shortened text is re-encoded as a JSON string, so
    // the "v" field is JSON text in either case.
    return log::Span(log::Level::Info, log_target, "from_variant", [&] {
        const std::string* text = t == T_::PrivateKey ? value.if_string() : nullptr;
        return std::vector<log::Field>{
            {"typename", std::string(antelope_type_name(t))},
            {"v", text ? to_json_string(JsonValue(shown_private_key_text(*text))) : shown_json(value)}};
    });
}

log::Span from_bin_span(AntelopeType t) {
    return log::Span(log::Level::Info, log_target, "from_bin", [&] {
        // Only the type name is logged, because the binary input is not rendered.
        return std::vector<log::Field>{{"typename", std::string(antelope_type_name(t))}};
    });
}

}  // namespace

// ---- InvalidValue ----------------------------------------------------------------------

std::string InvalidValue::message() const {
    // IncompatibleVariantTypes is the only kind whose message quotes the input value.
    // IntConversionError appends its size text, and InvalidData returns its own stored message.
    switch (kind) {
        case Kind::IncompatibleVariantTypes:
            return "cannot convert given variant " + quote_input(shown_json(value), "", "") + " to Antelope type \"" +
                   type_name + "\"";
        case Kind::Bool: return "invalid bool";
        case Kind::Conversion: return "invalid conversion";
        case Kind::Name: return "invalid name";
        case Kind::Symbol: return "invalid symbol";
        case Kind::Asset: return "invalid asset";
        case Kind::FromHex: return "invalid hex representation";
        case Kind::CryptoData: return "invalid crypto data";
        case Kind::Utf8Error: return "cannot parse bytes as UTF-8";
        case Kind::JsonParse: return "cannot parse JSON string";
        case Kind::DateTimeParse: return "cannot parse date/time";
        case Kind::TypenameParseError: return "cannot parse typename";
        case Kind::IncorrectChecksumSize: return "incorrect array size for checksum";
        case Kind::IntConversionError: return "cannot fit given number into integer type: " + size;
        case Kind::InvalidData: return data_message;
        case Kind::Bitset: return "invalid bitset";
    }
    // Returned only for a kind value outside the enumeration.
    return {};
}

// ---- AntelopeValue ---------------------------------------------------------------------

void AntelopeValue::wrong_type(AntelopeType asked) const {
    // Fatal, naming both the type held and the type asked for.
    fatal("AntelopeValue holds " + std::string(antelope_type_debug_name(type())) + ", not " +
          std::string(antelope_type_debug_name(asked)));
}

Result<AntelopeValue, InvalidValue> AntelopeValue::from_json_value(AntelopeType t, const JsonValue& value) {
    // The span stays alive until the conversion returns, so the conversion runs inside it.
    const log::Span span = from_json_value_span(t, value);
    return from_json_value_impl(t, value);
}

Result<AntelopeValue, InvalidValue> AntelopeValue::from_str(AntelopeType t, std::string_view text) {
    // The field lambda takes the text by reference and shows a private key's text only as its
    // prefix.
    const log::Span span(log::Level::Info, log_target, "from_str", [&] {
        return std::vector<log::Field>{
            {"typename", std::string(antelope_type_name(t))},
            {"repr", t == T_::PrivateKey ? shown_private_key_text(text) : std::string(text)}};
    });
    // ExtendedAsset text here is a JSON object document, while every other type reads its plain
    // text form.
    return dispatch(t, [&]<AntelopeType T>() -> Result<AntelopeValue, InvalidValue> {
        auto r = from_text<T>(text);
        if (!r) return std::unexpected(std::move(r.error()));
        return make<T>(std::move(*r));
    });
}

Result<AntelopeValue, SerializeError> AntelopeValue::from_bin(AntelopeType t, ByteStream& in) {
    const log::Span span = from_bin_span(t);
    return from_bin_impl(t, in);
}

JsonValue AntelopeValue::to_json_value() const {
    // get<T> is asked for the type the value itself reports, so wrong_type cannot be triggered by
    // this call.
    return dispatch(type(), [&]<AntelopeType T>() -> JsonValue { return to_json<T>(get<T>()); });
}

void AntelopeValue::to_bin(Bytes& out) const {
    // Dispatches on the held type and appends that type's encoding to out.
    dispatch(type(), [&]<AntelopeType T>() { write_bin<T>(get<T>(), out); });
}

// ---- the encoder's and decoder's leaves --------------------------------------------------

Result<void, InvalidValue> encode_leaf(AntelopeType t, const JsonValue& value, Bytes& out) {
    // With info logging off, no span or fields are built at all, which is the common case.
    if (!log::enabled(log::Level::Info)) [[likely]]
        return encode_leaf_impl(t, value, out);
    const log::Span span = from_json_value_span(t, value);
    return encode_leaf_impl(t, value, out);
}

Result<void, InvalidValue> encode_leaf_text(AntelopeType t, std::string_view text, Bytes& out) {
    // With info logging on, the text is wrapped as a JSON string and routed through encode_leaf,
    // so the span shows it like any JSON input.
    if (log::enabled(log::Level::Info)) [[unlikely]]
        return encode_leaf(t, JsonValue(std::string(text)), out);
    return dispatch(t, [&]<AntelopeType T>() -> Result<void, InvalidValue> {
        if constexpr (T == T_::String) {
            // The text is written directly, with no JSON value built.
            string_to_bin(text, out);
            return {};
        } else if constexpr (is_text_type<T> && T != T_::Bytes) {
            auto r = from_text<T>(text);
            if (!r) return std::unexpected(std::move(r.error()));
            write_bin<T>(*r, out);
            return {};
        } else {
            // Numbers, bools, Float128 and ExtendedAsset get the text as a JSON string, so each
            // succeeds only where its from_json path accepts a string.
            return encode_leaf_impl(t, JsonValue(std::string(text)), out);
        }
    });
}

Result<JsonValue, SerializeError> decode_leaf(AntelopeType t, ByteStream& in) {
    // Same fast path as encode_leaf: the span is built only when info logging is enabled.
    if (!log::enabled(log::Level::Info)) [[likely]]
        return decode_leaf_impl(t, in);
    const log::Span span = from_bin_span(t);
    return decode_leaf_impl(t, in);
}

}  // namespace tovi
