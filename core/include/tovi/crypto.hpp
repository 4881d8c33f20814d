// Public keys, private keys and signatures: a key type and a fixed number of bytes,
// with the chain's text form ("PUB_K1_…": kind, key type, base58 of the bytes and a
// RIPEMD-160 checksum), the legacy inputs ("EOS…" public keys, WIF private keys), the
// JSON form (the text form as a string) and the binary form (key-type byte, bytes).
//
// WebAuthn public keys and signatures carry more after their fixed bytes (a key: the
// user-presence byte and the relying party's id; a signature: the authenticator data
// and the client's JSON), in the binary form and inside the base58 of the text form
// alike. There are no WebAuthn private keys.
//
// Parsing checks prefixes, lengths and checksums only: whether the bytes are a curve
// point, a valid scalar or a valid signature is looked at by the curve operations
// (public key derivation, signing, recovery), which report what they cannot use.
//
// Private key bytes are wiped when a PrivateKey is released, and so are the temporaries
// of its parsing, signing and text conversion. No error text carries a private key's
// characters beyond its "PVT_K1_"-style prefix.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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
// The key type of a type code ("K1", "R1", "WA"), or nothing.
std::optional<KeyType> key_type_from_code(std::string_view code) noexcept;

class InvalidCryptoData final : public Error {
public:
    enum class Kind {
        KeyTypeIndex, NotCryptoData, InvalidDataSize, InvalidHash, InvalidSignature, InvalidPublicKey, Base58Error,
        TextTooLong, InvalidPrivateKey, Unsupported, RandomSource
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
    static InvalidCryptoData invalid_signature(std::string text) { return with_text(Kind::InvalidSignature, std::move(text)); }
    static InvalidCryptoData base58_error(Base58Error source) {
        InvalidCryptoData e(Kind::Base58Error);
        e.set_source(std::move(source));
        return e;
    }
    // A text longer than the longest valid one of its form, refused before decoding.
    static InvalidCryptoData text_too_long(std::string_view kind_name, std::size_t length, std::size_t max) {
        InvalidCryptoData e(Kind::TextTooLong);
        e.text = kind_name;
        e.length = length;
        e.max = max;
        return e;
    }
    static InvalidCryptoData invalid_private_key(std::string text) { return with_text(Kind::InvalidPrivateKey, std::move(text)); }
    static InvalidCryptoData unsupported(std::string text) { return with_text(Kind::Unsupported, std::move(text)); }
    static InvalidCryptoData random_source(std::string text) { return with_text(Kind::RandomSource, std::move(text)); }
    std::string message() const override;

    Kind kind;
    std::uint8_t index = 0;   // KeyTypeIndex
    std::string text;         // the message; TextTooLong: the kind name ("public key")
    std::string hash;         // InvalidHash: computed checksum, lower-case hex
    std::string expected;     // InvalidHash: checksum found in the input, lower-case hex
    std::size_t length = 0;   // TextTooLong: the length of the text given
    std::size_t max = 0;      // TextTooLong: the longest valid text of its form

private:
    explicit InvalidCryptoData(Kind k) : kind(k) {}
    static InvalidCryptoData with_text(Kind k, std::string text) {
        InvalidCryptoData e(k);
        e.text = std::move(text);
        return e;
    }
};

// The most bytes a WebAuthn key or signature has after its key type (fixed bytes
// included). Real ones have a few hundred; the bound keeps the text conversions of
// hostile data short.
inline constexpr std::size_t max_webauthn_size = 4096;

// What a text that may be a private key shows in messages: of a "PVT_" text its first 7
// characters ("PVT_K1_") and "..." when there were more; of any other text, the text
// with each run of 4 or more base58 characters replaced by "..." (so that a WIF, or a
// mistyped key, leaves nothing of itself, while "PUB_K2_abc" shows whole).
std::string shown_private_key_text(std::string_view text);

// The JSON text (compact, or the diagnostic form) that messages and log events show of a
// value: each string in it that may be a private key (a "PVT_" text, or a 51-character
// base58 text starting with "5", the legacy form), member names included, shown as
// shown_private_key_text shows it. A value that holds none shows as to_json_string or
// to_diagnostic shows it.
std::string shown_json(const JsonValue& value);
std::string shown_diagnostic(const JsonValue& value);

// Base58-decodes text and checks its trailing 4-byte checksum, the first bytes of
// RIPEMD-160 over the data followed by `code` (empty for the legacy public key form,
// which has no code in its checksum). Returns the data without the checksum. The
// caller wipes the bytes if they are secret.
Result<std::vector<std::uint8_t>, InvalidCryptoData> string_to_key_data(std::string_view text, std::string_view code);
// "{code}_" then base58 of the data and its checksum over data and code.
std::string key_data_to_string(std::span<const std::uint8_t> data, std::string_view code);
// Decodes a WIF private key (version byte, key bytes, SHA-256 or double SHA-256 checksum)
// into the bytes after the version byte; their count is not checked here. The caller
// wipes the bytes.
Result<std::vector<std::uint8_t>, InvalidCryptoData> from_wif(std::string_view text);

// What a WebAuthn public key has after its curve point.
struct WebAuthnKeyInfo {
    std::uint8_t user_presence = 0;  // 0 none, 1 present, 2 verified (any byte is kept)
    std::string rpid;                // the relying party's id, bytes as given

    friend bool operator==(const WebAuthnKeyInfo&, const WebAuthnKeyInfo&) = default;
};

// What a WebAuthn signature has after its compact signature.
struct WebAuthnSignatureInfo {
    std::vector<std::uint8_t> auth_data;  // the authenticator data
    std::string client_json;              // the client's JSON text, bytes as given

    friend bool operator==(const WebAuthnSignatureInfo&, const WebAuthnSignatureInfo&) = default;
};

// Private keys have nothing after their bytes.
struct NoExtraInfo {
    friend bool operator==(const NoExtraInfo&, const NoExtraInfo&) = default;
};

// The shared shape of the three kinds: key type, N bytes and, for WebAuthn, the Extra
// that follows them. Derived names the kind and gives its text prefix ("PUB") and the
// name used in messages ("public key").
template <class Derived, std::size_t N, class Extra>
class CryptoData {
public:
    static constexpr std::size_t size = N;
    using Data = std::array<std::uint8_t, N>;

    CryptoData() noexcept = default;
    // A WebAuthn value made this way has a default Extra.
    CryptoData(KeyType type, const Data& data) noexcept : type_(type), data_(data) {}

    KeyType key_type() const noexcept { return type_; }
    // The fixed bytes: the key, or the signature's header byte, r and s.
    const Data& data() const noexcept { return data_; }

    // The bytes as this kind's data, if there are exactly N of them.
    static Result<Data, InvalidCryptoData> vec_to_data(std::span<const std::uint8_t> bytes);

    // Text form, e.g. "PUB_K1_…".
    std::string to_string() const;
    JsonValue to_json() const { return JsonValue(to_string()); }

    void to_bin(Bytes& out) const;
    static Result<Derived, SerializeError> from_bin(ByteStream& in);

    friend bool operator==(const CryptoData& a, const CryptoData& b) noexcept {
        return a.type_ == b.type_ && a.data_ == b.data_ &&
               (a.type_ != KeyType::WebAuthn || a.extra_ == b.extra_ || a.extra() == b.extra());
    }

    // The payload: the bytes after the key type in the binary form, which are also what
    // the base58 of the text form holds (before its checksum).
    void write_payload(Bytes& out) const;
    // A value of the given type from all of `bytes`, its payload.
    static Result<Derived, InvalidCryptoData> from_payload(KeyType type, std::span<const std::uint8_t> bytes);

protected:
    CryptoData(const Data& data, Extra extra)
        : type_(KeyType::WebAuthn), data_(data), extra_(std::make_shared<const Extra>(std::move(extra))) {}

    // What follows the fixed bytes of a WebAuthn value.
    const Extra& extra() const noexcept {
        static const Extra none{};
        return extra_ ? *extra_ : none;
    }

    KeyType type_ = KeyType::K1;
    Data data_{};
    std::shared_ptr<const Extra> extra_;  // WebAuthn only; shared, never changed
};

class Signature;

class PublicKey final : public CryptoData<PublicKey, 33, WebAuthnKeyInfo> {
public:
    using CryptoData::CryptoData;
    static constexpr std::string_view prefix = "PUB";
    static constexpr std::string_view kind_name = "public key";

    // A WebAuthn key: the compressed P-256 point, then what follows it.
    static PublicKey webauthn(const Data& point, WebAuthnKeyInfo info) { return PublicKey(point, std::move(info)); }

    // "PUB_K1_…", "PUB_R1_…", "PUB_WA_…" or the legacy "EOS…" form.
    static Result<PublicKey, InvalidCryptoData> make(std::string_view text);

    // The WebAuthn part of a WebAuthn key, or null.
    const WebAuthnKeyInfo* webauthn_info() const noexcept { return type_ == KeyType::WebAuthn ? &extra() : nullptr; }

    // Whether `signature` over the 32-byte digest recovers to this key, as the chain
    // checks a signature: same key type, and the key recovered from the signature is
    // this one. A signature that recovers to nothing is false. WebAuthn: Unsupported.
    Result<bool, InvalidCryptoData> verify(std::span<const std::uint8_t, 32> digest, const Signature& signature) const;

    friend class CryptoData<PublicKey, 33, WebAuthnKeyInfo>;

private:
    PublicKey(const Data& point, WebAuthnKeyInfo info) : CryptoData(point, std::move(info)) {}
};

class Signature final : public CryptoData<Signature, 65, WebAuthnSignatureInfo> {
public:
    using CryptoData::CryptoData;
    static constexpr std::string_view prefix = "SIG";
    static constexpr std::string_view kind_name = "signature";

    // A WebAuthn signature: the compact signature (header byte, r, s), then what follows.
    static Signature webauthn(const Data& compact, WebAuthnSignatureInfo info) {
        return Signature(compact, std::move(info));
    }

    // "SIG_K1_…", "SIG_R1_…" or "SIG_WA_…".
    static Result<Signature, InvalidCryptoData> make(std::string_view text);

    // The WebAuthn part of a WebAuthn signature, or null.
    const WebAuthnSignatureInfo* webauthn_info() const noexcept {
        return type_ == KeyType::WebAuthn ? &extra() : nullptr;
    }

    // The public key whose private key made this signature over the 32-byte digest.
    // The header byte is 27 to 34 (the recovery id plus 27, plus 4 for a compressed
    // key); a header outside that, or r and s that recover to no key, give
    // InvalidSignature. WebAuthn: Unsupported.
    Result<PublicKey, InvalidCryptoData> recover(std::span<const std::uint8_t, 32> digest) const;

    friend class CryptoData<Signature, 65, WebAuthnSignatureInfo>;

private:
    Signature(const Data& compact, WebAuthnSignatureInfo info) : CryptoData(compact, std::move(info)) {}
};

class PrivateKey final : public CryptoData<PrivateKey, 32, NoExtraInfo> {
public:
    using CryptoData::CryptoData;
    PrivateKey() noexcept = default;
    PrivateKey(const PrivateKey&) = default;
    PrivateKey& operator=(const PrivateKey&) = default;
    ~PrivateKey();

    static constexpr std::string_view prefix = "PVT";
    static constexpr std::string_view kind_name = "private key";

    // "PVT_K1_…", "PVT_R1_…", or a WIF string (any text without '_').
    static Result<PrivateKey, InvalidCryptoData> make(std::string_view text);

    // A new key from the operating system's secure random source (K1 or R1).
    static Result<PrivateKey, InvalidCryptoData> generate(KeyType type);

    // The development key of local test chains, fixed when the library is built.
    static PrivateKey eosio_dev();

    // The public key of this secret (InvalidPrivateKey for bytes that are not a valid
    // secret of the curve: zero, or not below its order).
    Result<PublicKey, InvalidCryptoData> public_key() const;

    // A signature of the 32-byte digest (signed as given, not hashed again) that the
    // chain accepts and that recovers to public_key(). K1: canonical in the chain's
    // sense, deterministic for a key and digest. R1: ECDSA over P-256 with a random
    // nonce, s in the lower half of the order. InvalidPrivateKey for an invalid secret.
    Result<Signature, InvalidCryptoData> sign(std::span<const std::uint8_t, 32> digest) const;

    // sign() for transactions, where a key that cannot sign (an invalid secret) is fatal.
    Signature sign_digest(std::span<const std::uint8_t, 32> digest) const;

    // Equality in time independent of where the bytes differ.
    friend bool operator==(const PrivateKey& a, const PrivateKey& b) noexcept;
};

}  // namespace tovi
