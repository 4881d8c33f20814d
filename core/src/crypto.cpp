/*
 * Converts public keys, signatures and private keys between text forms and fixed-size byte arrays,
 * and reads them from a binary stream. A text form is base58 of the data followed by a 4-byte
 * checksum: key_checksum computes it, string_to_key_data checks and strips it, and
 * key_data_to_string appends it and encodes the result. Parsing goes from make through
 * parse_prefixed (or the "EOS" and WIF branches), then string_to_key_data or from_wif, then
 * vec_to_data, and finally the constructor. The CryptoData template adds size checking, text
 * output and binary reading for the three instantiated kinds.
 */
#include "tovi/crypto.hpp"

#include <algorithm>
#include <cstring>

#include "tovi/hash.hpp"

namespace tovi {
namespace {

// Every text form ends with this many checksum bytes, and decoding needs at least one data byte
// before them.
constexpr std::size_t checksum_size = 4;
// The largest data with a type code appended: a signature and "K1".
constexpr std::size_t max_checksummed = Signature::size + 2;

// First 4 bytes of RIPEMD-160 over data followed by code.
std::array<std::uint8_t, checksum_size> key_checksum(std::span<const std::uint8_t> data, std::string_view code) {
    Ripemd160Digest digest;
    // Short inputs are hashed from a stack buffer. For example, a 33-byte public key with "K1" is
    // 35 bytes and fits in 67. Longer input goes to a heap vector, and both branches hash the same
    // bytes.
    if (data.size() + code.size() <= max_checksummed) {
        std::array<std::uint8_t, max_checksummed> buf;
        std::copy(data.begin(), data.end(), buf.begin());
        std::copy(code.begin(), code.end(), buf.begin() + data.size());
        // The span stops at data plus code, so the unwritten tail of buf is never hashed.
        digest = ripemd160(std::span(buf.data(), data.size() + code.size()));
    } else {
        std::vector<std::uint8_t> buf(data.begin(), data.end());
        buf.insert(buf.end(), code.begin(), code.end());
        digest = ripemd160(buf);
    }
    std::array<std::uint8_t, checksum_size> out;
    // Only the first 4 digest bytes form the checksum.
    std::copy_n(digest.begin(), checksum_size, out.begin());
    return out;
}

// Any decode of fewer than 5 bytes is refused, so callers can subtract checksum_size and still
// have at least one data byte. Base58 failures are wrapped as InvalidCryptoData.
Result<std::vector<std::uint8_t>, InvalidCryptoData> decode_checked_length(std::string_view text) {
    auto bytes = base58_decode(text);
    if (!bytes) return std::unexpected(InvalidCryptoData::base58_error(std::move(bytes.error())));
    if (bytes->size() < checksum_size + 1)
        return std::unexpected(InvalidCryptoData::not_crypto_data(
            "Invalid length for decoded base58 crypto data, needs to be at least 5, is " +
            std::to_string(bytes->size())));
    return std::move(*bytes);
}

// Parses "{prefix}_{code}_{base58}" into a value of T with its length checked.
template <class T>
Result<T, InvalidCryptoData> parse_prefixed(std::string_view text) {
    // The size check of at least 7 keeps the indexes 3 and 6 and substr(4, 2) in bounds. For
    // "PUB_K1_xyz" the code is "K1" and the base58 part starts at index 7.
    if (text.size() >= 7 && text.substr(0, 3) == T::prefix && text[3] == '_' && text[6] == '_') {
        const std::string_view code = text.substr(4, 2);
        KeyType type;
        if (code == "K1") {
            type = KeyType::K1;
        } else if (code == "R1") {
            type = KeyType::R1;
        } else if (code == "WA") {
            fatal("not implemented");
        } else {
            // An unknown type code is reported with the whole input text.
            return std::unexpected(InvalidCryptoData::not_crypto_data(std::string(text)));
        }
        // The type code is hashed with the data, so the same bytes under "K1" and "R1" carry
        // different checksums.
        auto bytes = string_to_key_data(text.substr(7), code);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        // vec_to_data accepts only exactly T's byte count.
        auto data = T::vec_to_data(*bytes);
        if (!data) return std::unexpected(std::move(data.error()));
        return T(type, *data);
    }
    return std::unexpected(InvalidCryptoData::not_crypto_data(std::string(text)));
}

}  // namespace

// Gives the two-character code used in text forms. A value outside the three enumerators yields an
// empty view.
std::string_view key_type_code(KeyType type) noexcept {
    switch (type) {
        case KeyType::K1: return "K1";
        case KeyType::R1: return "R1";
        case KeyType::WebAuthn: return "WA";
    }
    return {};
}

// Builds the text for each error kind. InvalidDataSize already holds its full message in text.
std::string InvalidCryptoData::message() const {
    switch (kind) {
        case Kind::KeyTypeIndex: return "invalid key type index: " + std::to_string(index);
        case Kind::NotCryptoData: return "not crypto data: " + text;
        case Kind::InvalidDataSize: return text;
        case Kind::InvalidHash: return "Hashes don't match: actual: " + hash + " - expected: " + expected;
        case Kind::InvalidSignature: return "invalid signature: " + text;
        case Kind::InvalidPublicKey: return "invalid public key: " + text;
        case Kind::Base58Error: return "error while decoding base58 data";
    }
    return {};
}

// Splits the decoded bytes into data and the trailing 4 checksum bytes, recomputes the checksum
// over data and code, and compares. For example, 37 decoded bytes give 33 data bytes. The error
// reports the computed checksum first and the found one second, both as hex.
Result<std::vector<std::uint8_t>, InvalidCryptoData> string_to_key_data(std::string_view text, std::string_view code) {
    auto bytes = decode_checked_length(text);
    // The result types match, so a failure is passed through unchanged.
    if (!bytes) return bytes;
    const std::size_t data_size = bytes->size() - checksum_size;
    const std::span<const std::uint8_t> data(bytes->data(), data_size);
    const std::span<const std::uint8_t> found(bytes->data() + data_size, checksum_size);
    const auto actual = key_checksum(data, code);
    if (!std::equal(actual.begin(), actual.end(), found.begin()))
        return std::unexpected(InvalidCryptoData::invalid_hash(to_hex(actual), to_hex(found)));
    // On a match only the checksum is cut off.
    bytes->resize(data_size);
    return bytes;
}

// The inverse of string_to_key_data: data plus checksum is base58-encoded behind "{code}_". The
// kind prefix is not included here; to_string adds it.
std::string key_data_to_string(std::span<const std::uint8_t> data, std::string_view code) {
    std::vector<std::uint8_t> buf;
    buf.reserve(data.size() + checksum_size);
    buf.assign(data.begin(), data.end());
    const auto checksum = key_checksum(data, code);
    buf.insert(buf.end(), checksum.begin(), checksum.end());
    std::string out(code);
    out += '_';
    out += base58_encode(buf);
    return out;
}

// A WIF is base58 of a version byte, the key and a 4-byte checksum. It is accepted when the
// checksum matches the first bytes of either one or two SHA-256 passes over the body. A 37-byte
// decode gives a 33-byte body and returns its last 32 bytes.
Result<std::vector<std::uint8_t>, InvalidCryptoData> from_wif(std::string_view text) {
    auto bytes = decode_checked_length(text);
    if (!bytes) return bytes;
    const std::size_t body_size = bytes->size() - checksum_size;
    const std::span<const std::uint8_t> body(bytes->data(), body_size);
    const std::span<const std::uint8_t> found(bytes->data() + body_size, checksum_size);
    // Both the single and the double SHA-256 checksum are in use.
    const Sha256Digest single = sha256(body);
    // std::equal runs over the 4 found bytes only, so just the digest's first 4 bytes are
    // compared.
    if (!std::equal(found.begin(), found.end(), single.begin())) {
        const Sha256Digest twice = sha256(single);
        // When neither pass matches, the error shows the double-hash value as the actual checksum.
        if (!std::equal(found.begin(), found.end(), twice.begin()))
            return std::unexpected(InvalidCryptoData::invalid_hash(to_hex(std::span(twice.data(), checksum_size)),
                                                                   to_hex(found)));
    }
    // The version byte (0x80 in standard WIF) is not checked.
    return std::vector<std::uint8_t>(bytes->begin() + 1, bytes->begin() + body_size);
}

// Copies into the fixed Data array only when the size is exactly N. The message names the kind
// through Derived::kind_name.
template <class Derived, std::size_t N>
Result<typename CryptoData<Derived, N>::Data, InvalidCryptoData> CryptoData<Derived, N>::vec_to_data(
    std::span<const std::uint8_t> bytes) {
    if (bytes.size() != N)
        return std::unexpected(InvalidCryptoData::invalid_data_size("wrong size for " + std::string(Derived::kind_name) +
                                                                    ", needs to be " + std::to_string(N) +
                                                                    " but is: " + std::to_string(bytes.size())));
    Data data;
    std::copy_n(bytes.begin(), N, data.begin());
    return data;
}

// Produces "{prefix}_{code}_{base58}", the form parse_prefixed reads back.
template <class Derived, std::size_t N>
std::string CryptoData<Derived, N>::to_string() const {
    if (type_ == KeyType::WebAuthn) fatal("not implemented: unsupported key type: WebAuthn");
    std::string out(Derived::prefix);
    out += '_';
    out += key_data_to_string(data_, key_type_code(type_));
    return out;
}

// The binary layout is one type byte followed by N raw data bytes. A bad type byte is refused
// before the data is read.
template <class Derived, std::size_t N>
Result<Derived, SerializeError> CryptoData<Derived, N>::from_bin(ByteStream& in) {
    auto type = in.read_byte();
    if (!type) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(type.error())));
    // Any byte greater than WebAuthn's numeric value is reported with its index.
    if (*type > static_cast<std::uint8_t>(KeyType::WebAuthn))
        return std::unexpected(
            SerializeError::wrap(SerializeError::Kind::InvalidCryptoData, InvalidCryptoData::key_type_index(*type)));
    auto bytes = in.read_bytes(N);
    if (!bytes) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(bytes.error())));
    Data data;
    std::copy_n(bytes->begin(), N, data.begin());
    return Derived(static_cast<KeyType>(*type), data);
}

// Explicit instantiations for 33-, 65- and 32-byte values make the template members defined here
// usable by other translation units.
template class CryptoData<PublicKey, 33>;
template class CryptoData<Signature, 65>;
template class CryptoData<PrivateKey, 32>;

// Text starting with "EOS" is checksummed with an empty type code and always gives a K1 key. Any
// other text must have the "{prefix}_{code}_" form.
Result<PublicKey, InvalidCryptoData> PublicKey::make(std::string_view text) {
    if (text.starts_with("EOS")) {
        auto bytes = string_to_key_data(text.substr(3), {});
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto data = vec_to_data(*bytes);
        if (!data) return std::unexpected(std::move(data.error()));
        return PublicKey(KeyType::K1, *data);
    }
    return parse_prefixed<PublicKey>(text);
}

Result<Signature, InvalidCryptoData> Signature::make(std::string_view text) { return parse_prefixed<Signature>(text); }

// Text without any underscore is read as WIF and always gives a K1 key. Otherwise the prefixed
// form is parsed.
Result<PrivateKey, InvalidCryptoData> PrivateKey::make(std::string_view text) {
    if (text.find('_') == std::string_view::npos) {
        auto bytes = from_wif(text);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto data = vec_to_data(*bytes);
        if (!data) return std::unexpected(std::move(data.error()));
        return PrivateKey(KeyType::K1, *data);
    }
    return parse_prefixed<PrivateKey>(text);
}

}  // namespace tovi
