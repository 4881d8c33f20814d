// Public keys, private keys and signatures: a key type and a fixed number of bytes,
// with the chain's text form ("PUB_K1_…": kind, key type, base58 of the bytes and a
// RIPEMD-160 checksum), the legacy inputs ("EOS…" public keys, WIF private keys), the
// JSON form (the text form as a string) and the binary form (key-type byte, bytes).
// Parsing checks prefixes, lengths and checksums only: whether the bytes are a curve
// point, a valid scalar or a valid signature is not looked at.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovi/base58.hpp"
#include "tovi/bytes.hpp"
#include "tovi/error.hpp"
#include "tovi/json.hpp"

namespace tovi {

enum class KeyType : std::uint8_t { K1 = 0, R1 = 1, WebAuthn = 2 };

// The type code used in text: "K1", "R1", "WA".
std::string_view key_type_code(KeyType type) noexcept;

class InvalidCryptoData final : public Error {
public:
    enum class Kind {
        KeyTypeIndex, NotCryptoData, InvalidDataSize, InvalidHash, InvalidSignature, InvalidPublicKey, Base58Error
    };
    static InvalidCryptoData key_type_index(std::uint8_t index) {
        InvalidCryptoData e(Kind::KeyTypeIndex);
        e.index = index;
        return e;
    }
    static InvalidCryptoData not_crypto_data(std::string text) { return with_text(Kind::NotCryptoData, std::move(text)); }
    static InvalidCryptoData invalid_data_size(std::string text) { return with_text(Kind::InvalidDataSize, std::move(text)); }
    static InvalidCryptoData invalid_hash(std::string hash, std::string expected) {
        InvalidCryptoData e(Kind::InvalidHash);
        e.hash = std::move(hash);
        e.expected = std::move(expected);
        return e;
    }
    static InvalidCryptoData base58_error(Base58Error source) {
        InvalidCryptoData e(Kind::Base58Error);
        e.set_source(std::move(source));
        return e;
    }
    std::string message() const override;

    Kind kind;
    std::uint8_t index = 0;  // KeyTypeIndex
    std::string text;        // NotCryptoData, InvalidDataSize, InvalidSignature, InvalidPublicKey: the message
    std::string hash;        // InvalidHash: computed checksum, lower-case hex
    std::string expected;    // InvalidHash: checksum found in the input, lower-case hex

private:
    explicit InvalidCryptoData(Kind k) : kind(k) {}
    static InvalidCryptoData with_text(Kind k, std::string text) {
        InvalidCryptoData e(k);
        e.text = std::move(text);
        return e;
    }
};

// Base58-decodes text and checks its trailing 4-byte checksum, the first bytes of
// RIPEMD-160 over the data followed by `code` (empty for the legacy public key form,
// which has no code in its checksum). Returns the data without the checksum.
Result<std::vector<std::uint8_t>, InvalidCryptoData> string_to_key_data(std::string_view text, std::string_view code);
// "{code}_" then base58 of the data and its checksum over data and code.
std::string key_data_to_string(std::span<const std::uint8_t> data, std::string_view code);
// Decodes a WIF private key (version byte, key bytes, SHA-256 or double SHA-256 checksum)
// into the bytes after the version byte; their count is not checked here.
Result<std::vector<std::uint8_t>, InvalidCryptoData> from_wif(std::string_view text);

// The shared shape of the three kinds: key type and N bytes. Derived names the kind and
// gives its text prefix ("PUB") and the name used in messages ("public key").
template <class Derived, std::size_t N>
class CryptoData {
public:
    static constexpr std::size_t size = N;
    using Data = std::array<std::uint8_t, N>;

    constexpr CryptoData() noexcept = default;
    constexpr CryptoData(KeyType type, const Data& data) noexcept : type_(type), data_(data) {}

    constexpr KeyType key_type() const noexcept { return type_; }
    constexpr const Data& data() const noexcept { return data_; }

    // The bytes as this kind's data, if there are exactly N of them.
    static Result<Data, InvalidCryptoData> vec_to_data(std::span<const std::uint8_t> bytes);

    // Text form, e.g. "PUB_K1_…". A WebAuthn value has none: fatal.
    std::string to_string() const;
    JsonValue to_json() const { return JsonValue(to_string()); }

    void to_bin(Bytes& out) const {
        out.push_back(static_cast<std::uint8_t>(type_));
        out.append(data_);
    }
    static Result<Derived, SerializeError> from_bin(ByteStream& in);

    friend constexpr bool operator==(const CryptoData&, const CryptoData&) noexcept = default;

private:
    KeyType type_ = KeyType::K1;
    Data data_{};
};

class PublicKey final : public CryptoData<PublicKey, 33> {
public:
    using CryptoData::CryptoData;
    static constexpr std::string_view prefix = "PUB";
    static constexpr std::string_view kind_name = "public key";

    // "PUB_K1_…", "PUB_R1_…" or the legacy "EOS…" form.
    static Result<PublicKey, InvalidCryptoData> make(std::string_view text);
};

class Signature final : public CryptoData<Signature, 65> {
public:
    using CryptoData::CryptoData;
    static constexpr std::string_view prefix = "SIG";
    static constexpr std::string_view kind_name = "signature";

    // "SIG_K1_…" or "SIG_R1_…".
    static Result<Signature, InvalidCryptoData> make(std::string_view text);
};

class PrivateKey final : public CryptoData<PrivateKey, 32> {
public:
    using CryptoData::CryptoData;
    static constexpr std::string_view prefix = "PVT";
    static constexpr std::string_view kind_name = "private key";

    // "PVT_K1_…", "PVT_R1_…", or a WIF string (any text without '_').
    static Result<PrivateKey, InvalidCryptoData> make(std::string_view text);

    // The development key of local test chains, fixed when the library is built.
    static PrivateKey eosio_dev();

    // A canonical recoverable secp256k1 signature of the 32-byte digest (signed as
    // given, not hashed again), deterministic for a key and digest. Only K1 keys sign;
    // another key type, or bytes that are not a valid secret, is fatal.
    Signature sign_digest(std::span<const std::uint8_t, 32> digest) const;
};

}  // namespace tovi
