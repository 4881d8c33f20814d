/*
 * Handles text and binary forms of public keys, signatures and private keys. WebAuthn variants of
 * public keys and signatures carry extra fields after the fixed bytes. Text parsing goes from make
 * through parse_prefixed (or the "EOS" and WIF branches), then string_to_key_data or from_wif,
 * then from_payload, which checks sizes and decodes WebAuthn extras. to_string and to_bin write
 * the same payload through write_payload. Buffers that may hold key bytes are wiped after use, and
 * lengths are bounded before decoding. Other helpers replace text that may be a private key in
 * messages and JSON output.
 */
#include "tovi/crypto.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "tovi/hash.hpp"
#include "tovi/wipe.hpp"

namespace tovi {
namespace {

constexpr std::size_t checksum_size = 4;
// The largest data with a type code appended that is hashed on the stack: a signature
// and "K1".
constexpr std::size_t max_checksummed = 65 + 2;

// First 4 bytes of RIPEMD-160 over data followed by code.
std::array<std::uint8_t, checksum_size> key_checksum(std::span<const std::uint8_t> data, std::string_view code) {
    // Works like a plain checksum over data followed by code, but every copy of the input is wiped
    // after hashing.
    Ripemd160Digest digest;
    // A 65-byte signature with "K1" is exactly 67 bytes and still fits on the stack. A WebAuthn
    // payload takes the heap branch.
    if (data.size() + code.size() <= max_checksummed) {
        std::array<std::uint8_t, max_checksummed> buf;
        std::copy(data.begin(), data.end(), buf.begin());
        std::copy(code.begin(), code.end(), buf.begin() + data.size());
        digest = ripemd160(std::span(buf.data(), data.size() + code.size()));
        // The data may be a private key, so the stack copy is cleared.
        wipe(buf);
    } else {
        std::vector<std::uint8_t> buf;
        buf.reserve(data.size() + code.size());
        buf.assign(data.begin(), data.end());
        buf.insert(buf.end(), code.begin(), code.end());
        digest = ripemd160(buf);
        wipe(buf);
    }
    std::array<std::uint8_t, checksum_size> out;
    std::copy_n(digest.begin(), checksum_size, out.begin());
    return out;
}

Result<std::vector<std::uint8_t>, InvalidCryptoData> decode_checked_length(std::string_view text) {
    auto bytes = base58_decode(text);
    if (!bytes) return std::unexpected(InvalidCryptoData::base58_error(std::move(bytes.error())));
    // A too-short decode could be part of a secret, so it is wiped before the error is returned.
    if (bytes->size() < checksum_size + 1) {
        wipe(*bytes);
        return std::unexpected(InvalidCryptoData::not_crypto_data(
            "Invalid length for decoded base58 crypto data, needs to be at least 5, is " +
            std::to_string(bytes->size())));
    }
    return std::move(*bytes);
}

// The longest base58 text of `data_size` bytes and their checksum.
constexpr std::size_t max_encoded(std::size_t data_size) { return base58_max_length(data_size + checksum_size); }

// What a text that is no key of the expected kind shows in a message: the text with
// every run of 4 or more base58 characters replaced by "...", so that what may be a
// private key (mistyped, or given where a public key belongs) leaves nothing of itself
// but its prefix, while the prefix that failed ("PUB_K2_abc", "PVT_X") shows.
std::string shown_text(std::string_view text) {
    // Scans runs of base58 characters. A run shorter than 4 is copied along with the character
    // that ends it, and a run of 4 or more becomes "...". For example, "PVT_K1_5Kxyz" gives
    // "PVT_K1_...".
    constexpr std::size_t hidden_run = 4;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t run = 0;
        while (i + run < text.size() && is_base58_char(text[i + run])) ++run;
        if (run >= hidden_run) {
            out += "...";
        } else {
            out.append(text.substr(i, run));
            if (i + run < text.size()) out += text[i + run];
            // Also skips the ending character. At a non-base58 character the run is 0, so this
            // advances by one.
            ++run;
        }
        i += run;
    }
    return out;
}

// Parses "{prefix}_{code}_{base58}" into a value of T.
template <class T>
Result<T, InvalidCryptoData> parse_prefixed(std::string_view text) {
    constexpr std::size_t prefix_size = 7;  // "PUB_K1_"
    // Layout errors show the input only through shown_private_key_text.
    if (text.size() < prefix_size || text.substr(0, 3) != T::prefix || text[3] != '_' || text[6] != '_')
        return std::unexpected(InvalidCryptoData::not_crypto_data(shown_private_key_text(text)));
    const std::string_view code = text.substr(4, 2);
    const std::optional<KeyType> type = key_type_from_code(code);
    if (!type) return std::unexpected(InvalidCryptoData::not_crypto_data(shown_private_key_text(text)));
    // WebAuthn private keys are refused before any base58 decoding.
    if (std::is_same_v<T, PrivateKey> && *type == KeyType::WebAuthn)
        return std::unexpected(InvalidCryptoData::unsupported("there are no WebAuthn private keys"));
    const std::string_view rest = text.substr(prefix_size);
    // The length is bounded before base58 decoding, so an overlong text never reaches the
    // quadratic conversion. WebAuthn uses max_webauthn_size in place of the kind's fixed size.
    const std::size_t max_rest = max_encoded(*type == KeyType::WebAuthn ? max_webauthn_size : T::size);
    if (rest.size() > max_rest)
        return std::unexpected(InvalidCryptoData::text_too_long(T::kind_name, text.size(), prefix_size + max_rest));
    auto bytes = string_to_key_data(rest, code);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // The decoded bytes are wiped when this scope ends, after from_payload has built its value.
    const WipeOnExit wipe_bytes(*bytes);
    return T::from_payload(*type, *bytes);
}

std::string webauthn_size_error(std::string_view kind_name, std::size_t size) {
    return "wrong size for " + std::string(kind_name) + ", WebAuthn data needs to be at most " +
           std::to_string(max_webauthn_size) + " bytes but is: " + std::to_string(size);
}

// The bytes of a length-prefixed field of WebAuthn data.
Result<std::span<const std::uint8_t>, StreamError> read_sized(ByteStream& in) {
    // Reads a var-u32 length, then that many bytes.
    auto len = in.read_var_u32();
    if (!len) return std::unexpected(std::move(len.error()));
    return in.read_bytes(*len);
}

// Copies the bytes into a string as they are, with no encoding check.
std::string as_string(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Reads what follows the fixed bytes of a WebAuthn value.
Result<WebAuthnKeyInfo, StreamError> read_extra(ByteStream& in, std::type_identity<WebAuthnKeyInfo>) {
    // The type_identity tag selects this overload for public keys. The layout is a presence byte,
    // then a length-prefixed rpid.
    WebAuthnKeyInfo info;
    auto presence = in.read_byte();
    if (!presence) return std::unexpected(std::move(presence.error()));
    info.user_presence = *presence;
    auto rpid = read_sized(in);
    if (!rpid) return std::unexpected(std::move(rpid.error()));
    info.rpid = as_string(*rpid);
    return info;
}

// For signatures the layout is length-prefixed auth data, then a length-prefixed client JSON.
Result<WebAuthnSignatureInfo, StreamError> read_extra(ByteStream& in, std::type_identity<WebAuthnSignatureInfo>) {
    WebAuthnSignatureInfo info;
    auto auth_data = read_sized(in);
    if (!auth_data) return std::unexpected(std::move(auth_data.error()));
    info.auth_data.assign(auth_data->begin(), auth_data->end());
    auto client_json = read_sized(in);
    if (!client_json) return std::unexpected(std::move(client_json.error()));
    info.client_json = as_string(*client_json);
    return info;
}

// Writes the fields in the order read_extra reads them.
void write_extra(const WebAuthnKeyInfo& info, Bytes& out) {
    out.push_back(info.user_presence);
    string_to_bin(info.rpid, out);
}

void write_extra(const WebAuthnSignatureInfo& info, Bytes& out) {
    // auth_data gets an explicit var-u32 length before its bytes.
    out.write_var_u32(static_cast<std::uint32_t>(info.auth_data.size()));
    out.append(info.auth_data);
    string_to_bin(info.client_json, out);
}

// This empty overload lets write_payload's call compile for PrivateKey.
void write_extra(const NoExtraInfo&, Bytes&) {}

}  // namespace

std::string_view key_type_code(KeyType type) noexcept {
    switch (type) {
        case KeyType::K1: return "K1";
        case KeyType::R1: return "R1";
        case KeyType::WebAuthn: return "WA";
    }
    return {};
}

// Maps a code back to its type. Any other code, including lowercase ones, gives nullopt.
std::optional<KeyType> key_type_from_code(std::string_view code) noexcept {
    if (code == "K1") return KeyType::K1;
    if (code == "R1") return KeyType::R1;
    if (code == "WA") return KeyType::WebAuthn;
    return std::nullopt;
}

// Text that may be a private key gets private_key_excerpt; anything else gets shown_text.
std::string shown_private_key_text(std::string_view text) {
    // A WIF, all base58, shows as shown_text shows it: "...".
    return may_be_private_key_text(text) ? private_key_excerpt(text) : shown_text(text);
}

namespace {

// Searches strings, array items, and both member names and values of objects, at any depth. any_of
// stops at the first hit.
bool holds_private_key_text(const JsonValue& v) {
    if (const std::string* s = v.if_string()) return may_be_private_key_text(*s);
    if (const JsonArray* a = v.if_array())
        return std::any_of(a->begin(), a->end(), [](const JsonValue& item) { return holds_private_key_text(item); });
    if (const JsonObject* o = v.if_object())
        return std::any_of(o->begin(), o->end(), [](const JsonObject::Member& m) {
            return may_be_private_key_text(m.first) || holds_private_key_text(m.second);
        });
    return false;
}

std::string shown_member_name(const std::string& name) {
    return may_be_private_key_text(name) ? shown_private_key_text(name) : name;
}

// Builds a copy with every suspect string, and every suspect member name, replaced. Values of
// other types are returned unchanged.
JsonValue without_private_key_text(const JsonValue& v) {
    if (const std::string* s = v.if_string())
        return may_be_private_key_text(*s) ? JsonValue(shown_private_key_text(*s)) : v;
    if (const JsonArray* a = v.if_array()) {
        JsonArray out;
        out.reserve(a->size());
        for (const JsonValue& item : *a) out.push_back(without_private_key_text(item));
        return JsonValue(std::move(out));
    }
    if (const JsonObject* o = v.if_object()) {
        // Two names shown alike are both kept: the shown value is for reading only.
        JsonObject out;
        // Members keep their order.
        out.reserve(o->size());
        for (const auto& [name, member] : *o) out.push_back_unchecked(shown_member_name(name), without_private_key_text(member));
        return JsonValue(std::move(out));
    }
    return v;
}

}  // namespace

// A copy is built only when something needs hiding. Otherwise the value is serialized directly.
std::string shown_json(const JsonValue& value) {
    return holds_private_key_text(value) ? to_json_string(without_private_key_text(value)) : to_json_string(value);
}

std::string shown_diagnostic(const JsonValue& value) {
    return holds_private_key_text(value) ? to_diagnostic(without_private_key_text(value)) : to_diagnostic(value);
}

// NotCryptoData text passes through quote_input. For TextTooLong, text holds the kind name.
std::string InvalidCryptoData::message() const {
    switch (kind) {
        case Kind::KeyTypeIndex: return "invalid key type index: " + std::to_string(index);
        case Kind::NotCryptoData: return "not crypto data: " + quote_input(text, "", "");
        case Kind::InvalidDataSize: return text;
        case Kind::InvalidHash: return "Hashes don't match: actual: " + hash + " - expected: " + expected;
        case Kind::InvalidSignature: return "invalid signature: " + text;
        case Kind::InvalidPublicKey: return "invalid public key: " + text;
        case Kind::Base58Error: return "error while decoding base58 data";
        case Kind::TextTooLong:
            return "text too long for a " + text + ": " + std::to_string(length) +
                   " characters, the longest valid one of its form has " + std::to_string(max);
        case Kind::InvalidPrivateKey: return "invalid private key: " + text;
        case Kind::Unsupported: return "not supported: " + text;
        case Kind::RandomSource: return "the operating system's random source failed: " + text;
    }
    return {};
}

Result<std::vector<std::uint8_t>, InvalidCryptoData> string_to_key_data(std::string_view text, std::string_view code) {
    auto bytes = decode_checked_length(text);
    if (!bytes) return bytes;
    const std::size_t data_size = bytes->size() - checksum_size;
    const std::span<const std::uint8_t> data(bytes->data(), data_size);
    const std::span<const std::uint8_t> found(bytes->data() + data_size, checksum_size);
    const auto actual = key_checksum(data, code);
    // The error is built before the wipe, because to_hex(found) reads bytes that the wipe clears.
    if (!std::equal(actual.begin(), actual.end(), found.begin())) {
        auto error = InvalidCryptoData::invalid_hash(to_hex(actual), to_hex(found));
        wipe(*bytes);
        return std::unexpected(std::move(error));
    }
    bytes->resize(data_size);  // what is cut off is the checksum, no secret
    return bytes;
}

namespace {

// "{code}_" then base58 of data and checksum, appended to out.
void append_key_data_string(std::span<const std::uint8_t> data, std::string_view code, std::string& out) {
    // Produces the same output as key_data_to_string, appended to out.
    std::vector<std::uint8_t> buf;
    buf.reserve(data.size() + checksum_size);
    // The wiper is set up before any data is copied in, so the buffer is cleared on every exit.
    const WipeOnExit wipe_buf(buf);
    buf.assign(data.begin(), data.end());
    const auto checksum = key_checksum(data, code);
    buf.insert(buf.end(), checksum.begin(), checksum.end());
    // Reserves space for the code, the '_' and the longest possible base58 form.
    out.reserve(out.size() + code.size() + 1 + base58_max_length(buf.size()));
    out += code;
    out += '_';
    base58_encode_append(buf, out);
}

}  // namespace

std::string key_data_to_string(std::span<const std::uint8_t> data, std::string_view code) {
    std::string out;
    append_key_data_string(data, code, out);
    return out;
}

// A 37-byte decode gives a 33-byte body and a 32-byte key. A decode with a compression flag yields
// 33 bytes, which callers' size checks refuse.
Result<std::vector<std::uint8_t>, InvalidCryptoData> from_wif(std::string_view text) {
    auto bytes = decode_checked_length(text);
    if (!bytes) return bytes;
    // The decoded bytes are wiped on exit, including the version byte and checksum.
    const WipeOnExit wipe_bytes(*bytes);
    const std::size_t body_size = bytes->size() - checksum_size;
    const std::span<const std::uint8_t> body(bytes->data(), body_size);
    const std::span<const std::uint8_t> found(bytes->data() + body_size, checksum_size);
    // Both the single and the double SHA-256 checksum are in use.
    Sha256Digest single = sha256(body);
    // The single digest is computed from the key, so it is cleared too.
    const WipeOnExit wipe_single(single);
    if (!std::equal(found.begin(), found.end(), single.begin())) {
        const Sha256Digest twice = sha256(single);
        if (!std::equal(found.begin(), found.end(), twice.begin()))
            return std::unexpected(InvalidCryptoData::invalid_hash(to_hex(std::span(twice.data(), checksum_size)),
                                                                   to_hex(found)));
    }
    // The version byte (0x80 in standard WIF) is not checked.
    return std::vector<std::uint8_t>(bytes->begin() + 1, bytes->begin() + body_size);
}

// Copies into the fixed Data array only when the size is exactly N.
template <class Derived, std::size_t N, class Extra>
Result<typename CryptoData<Derived, N, Extra>::Data, InvalidCryptoData> CryptoData<Derived, N, Extra>::vec_to_data(
    std::span<const std::uint8_t> bytes) {
    if (bytes.size() != N)
        return std::unexpected(InvalidCryptoData::invalid_data_size("wrong size for " + std::string(Derived::kind_name) +
                                                                    ", needs to be " + std::to_string(N) +
                                                                    " but is: " + std::to_string(bytes.size())));
    Data data;
    std::copy_n(bytes.begin(), N, data.begin());
    return data;
}

// Writes the fixed bytes, and for WebAuthn the extra fields after them. Text form and binary form
// share this payload.
template <class Derived, std::size_t N, class Extra>
void CryptoData<Derived, N, Extra>::write_payload(Bytes& out) const {
    out.append(data_);
    if (type_ == KeyType::WebAuthn) write_extra(extra(), out);
}

// For kinds without extras, and for non-WebAuthn values, the payload must be exactly N bytes. A
// WebAuthn payload is at most max_webauthn_size bytes. It is read as N fixed bytes followed by the
// extra fields, and it must be consumed completely.
template <class Derived, std::size_t N, class Extra>
Result<Derived, InvalidCryptoData> CryptoData<Derived, N, Extra>::from_payload(KeyType type,
                                                                               std::span<const std::uint8_t> bytes) {
    if constexpr (std::is_same_v<Extra, NoExtraInfo>) {
        // Callers refuse a WebAuthn private key before its bytes are decoded.
        auto data = vec_to_data(bytes);
        if (!data) return std::unexpected(std::move(data.error()));
        // The temporary copy of a private key is cleared once the value holds it.
        Derived value(type, *data);
        wipe(*data);
        return value;
    } else {
        if (type != KeyType::WebAuthn) {
            auto data = vec_to_data(bytes);
            if (!data) return std::unexpected(std::move(data.error()));
            return Derived(type, *data);
        }
        if (bytes.size() > max_webauthn_size)
            return std::unexpected(InvalidCryptoData::invalid_data_size(webauthn_size_error(Derived::kind_name, bytes.size())));
        ByteStream in(bytes);
        auto fixed = in.read_bytes(N);
        // A failed read of the fixed bytes is carried into extra, so one check reports both kinds
        // of failure.
        Result<Extra, StreamError> extra = fixed ? read_extra(in, std::type_identity<Extra>{})
                                                 : Result<Extra, StreamError>(std::unexpected(fixed.error()));
        if (!extra || in.remaining() != 0) {
            // For example, 2 bytes left after the fields give "2 bytes left over".
            std::string why = extra ? std::to_string(in.remaining()) + " bytes left over" : extra.error().message();
            return std::unexpected(InvalidCryptoData::invalid_data_size(
                "invalid WebAuthn " + std::string(Derived::kind_name) + " data of " + std::to_string(bytes.size()) +
                " bytes: " + why));
        }
        Data data;
        std::copy_n(fixed->begin(), N, data.begin());
        return Derived(data, std::move(*extra));
    }
}

// Writes "{prefix}_{code}_{base58}". For WebAuthn the payload is serialized first, so the checksum
// also covers the extra fields.
template <class Derived, std::size_t N, class Extra>
std::string CryptoData<Derived, N, Extra>::to_string() const {
    std::string out;
    // The 3 counts the type code and its '_'. WebAuthn text can grow beyond this reserve.
    out.reserve(Derived::prefix.size() + 1 + 3 + max_encoded(N));
    out += Derived::prefix;
    out += '_';
    if (type_ != KeyType::WebAuthn) {
        append_key_data_string(data_, key_type_code(type_), out);
    } else {
        Bytes payload;
        write_payload(payload);
        append_key_data_string(payload.span(), key_type_code(type_), out);
    }
    return out;
}

// One type byte followed by the same payload write_payload produces.
template <class Derived, std::size_t N, class Extra>
void CryptoData<Derived, N, Extra>::to_bin(Bytes& out) const {
    out.push_back(static_cast<std::uint8_t>(type_));
    write_payload(out);
}

// Reads a type byte and N bytes, then for WebAuthn reads the extras straight from the stream, with
// size bounds.
template <class Derived, std::size_t N, class Extra>
Result<Derived, SerializeError> CryptoData<Derived, N, Extra>::from_bin(ByteStream& in) {
    auto stream_error = [](StreamError e) {
        return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(e)));
    };
    auto crypto_error = [](InvalidCryptoData e) {
        return std::unexpected(SerializeError::wrap(SerializeError::Kind::InvalidCryptoData, std::move(e)));
    };
    auto type = in.read_byte();
    if (!type) return stream_error(std::move(type.error()));
    // There are no WebAuthn private keys: type 2 is as unknown to them as type 3.
    const std::uint8_t last = std::is_same_v<Extra, NoExtraInfo> ? static_cast<std::uint8_t>(KeyType::R1)
                                                                 : static_cast<std::uint8_t>(KeyType::WebAuthn);
    // For example, type byte 2 is refused for PrivateKey but accepted for a public key.
    if (*type > last) return crypto_error(InvalidCryptoData::key_type_index(*type));
    const auto key_type = static_cast<KeyType>(*type);

    if constexpr (std::is_same_v<Extra, NoExtraInfo>) {
        // Private key bytes are read with read_secret_bytes, and the local copy is wiped once the
        // value is built.
        auto bytes = in.read_secret_bytes(N);
        if (!bytes) return stream_error(std::move(bytes.error()));
        Data data;
        std::copy_n(bytes->begin(), N, data.begin());
        Derived value(key_type, data);
        wipe(data);
        return value;
    } else {
        auto bytes = in.read_bytes(N);
        if (!bytes) return stream_error(std::move(bytes.error()));
        Data data;
        std::copy_n(bytes->begin(), N, data.begin());
        if (key_type != KeyType::WebAuthn) return Derived(key_type, data);

        // The lengths inside are checked against the bound before their bytes are read.
        const std::size_t start = in.position() - N;
        Extra extra;
        if constexpr (std::is_same_v<Extra, WebAuthnKeyInfo>) {
            auto presence = in.read_byte();
            if (!presence) return stream_error(std::move(presence.error()));
            extra.user_presence = *presence;
            auto len = in.read_var_u32();
            if (!len) return stream_error(std::move(len.error()));
            // The bound covers the fixed bytes, the presence byte, the length field and the rpid.
            // It is checked before the rpid is read, so a huge length fails without a read.
            const std::size_t total = in.position() - start + *len;
            if (total > max_webauthn_size)
                return crypto_error(InvalidCryptoData::invalid_data_size(webauthn_size_error(Derived::kind_name, total)));
            auto rpid = in.read_bytes(*len);
            if (!rpid) return stream_error(std::move(rpid.error()));
            extra.rpid = as_string(*rpid);
        } else {
            auto auth_len = in.read_var_u32();
            if (!auth_len) return stream_error(std::move(auth_len.error()));
            // The auth data bound is checked before its read. The later JSON total also includes
            // the auth data.
            if (in.position() - start + *auth_len > max_webauthn_size)
                return crypto_error(InvalidCryptoData::invalid_data_size(
                    webauthn_size_error(Derived::kind_name, in.position() - start + *auth_len)));
            auto auth = in.read_bytes(*auth_len);
            if (!auth) return stream_error(std::move(auth.error()));
            extra.auth_data.assign(auth->begin(), auth->end());
            auto json_len = in.read_var_u32();
            if (!json_len) return stream_error(std::move(json_len.error()));
            const std::size_t total = in.position() - start + *json_len;
            if (total > max_webauthn_size)
                return crypto_error(InvalidCryptoData::invalid_data_size(webauthn_size_error(Derived::kind_name, total)));
            auto json = in.read_bytes(*json_len);
            if (!json) return stream_error(std::move(json.error()));
            extra.client_json = as_string(*json);
        }
        return Derived(data, std::move(extra));
    }
}

// Explicit instantiations pair each kind with its size and its WebAuthn extra type.
template class CryptoData<PublicKey, 33, WebAuthnKeyInfo>;
template class CryptoData<Signature, 65, WebAuthnSignatureInfo>;
template class CryptoData<PrivateKey, 32, NoExtraInfo>;

Result<PublicKey, InvalidCryptoData> PublicKey::make(std::string_view text) {
    if (text.starts_with("EOS")) {
        const std::string_view rest = text.substr(3);
        // The legacy "EOS" form is bounded the same way as the prefixed one.
        if (rest.size() > max_encoded(size))
            return std::unexpected(InvalidCryptoData::text_too_long(kind_name, text.size(), 3 + max_encoded(size)));
        // The "EOS" form has its checksum over the data alone, with an empty code, and always
        // gives K1.
        auto bytes = string_to_key_data(rest, {});
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto data = vec_to_data(*bytes);
        if (!data) return std::unexpected(std::move(data.error()));
        return PublicKey(KeyType::K1, *data);
    }
    return parse_prefixed<PublicKey>(text);
}

Result<Signature, InvalidCryptoData> Signature::make(std::string_view text) { return parse_prefixed<Signature>(text); }

// The key bytes are cleared when a PrivateKey is destroyed.
PrivateKey::~PrivateKey() { wipe(data_); }

bool operator==(const PrivateKey& a, const PrivateKey& b) noexcept {
    // Every byte is looked at whatever the earlier ones were.
    unsigned diff = static_cast<unsigned>(a.type_) ^ static_cast<unsigned>(b.type_);
    for (std::size_t i = 0; i < PrivateKey::size; ++i) diff |= static_cast<unsigned>(a.data_[i] ^ b.data_[i]);
    return diff == 0;
}

Result<PrivateKey, InvalidCryptoData> PrivateKey::make(std::string_view text) {
    if (text.find('_') == std::string_view::npos) {
        // WIF: a version byte, the key and the checksum.
        // The longest is a WIF with the compression flag after the key, which the size
        // check then refuses with its own message.
        constexpr std::size_t max_wif = base58_max_length(1 + size + 1 + checksum_size);
        // Overlong text is refused before base58 decoding.
        if (text.size() > max_wif)
            return std::unexpected(InvalidCryptoData::text_too_long(kind_name, text.size(), max_wif));
        auto bytes = from_wif(text);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        const WipeOnExit wipe_bytes(*bytes);
        // A 33-byte body, from a WIF with a compression flag, fails from_payload's exact 32-byte
        // check.
        return from_payload(KeyType::K1, *bytes);
    }
    return parse_prefixed<PrivateKey>(text);
}

}  // namespace tovi
