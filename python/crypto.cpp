// The submodule tovi.crypto: PrivateKey, PublicKey and Signature.
#include "asset.hpp"
#include "module.hpp"
#include "tovi/wipe.hpp"

namespace tovi::py {
namespace {

using Digest = std::span<const std::uint8_t, 32>;

// A 32-byte digest from any bytes-like object; a ValueError for another length.
std::optional<Digest> digest_of(const BytesLike& bytes) {
    // Any length but 32 is rejected: a 20-byte input raises DigestSize carrying 20 and gives
    // nullopt. The returned span points into `bytes` rather than copying it, so callers use it
    // before `bytes` goes away.
    if (bytes.data.size() != 32) {
        raise_own(Op::Any, Failure::DigestSize, static_cast<Py_ssize_t>(bytes.data.size()));
        return std::nullopt;
    }
    return Digest(bytes.data.data(), 32);
}

template <class Key>
std::string key_text(const Key& key) {
    return key.to_string();
}

template <class Key>
int key_equals(const Key& mine, PyObject* other) {
    // Gives 0 for an object of another type, before the extraction result is looked at; -1 when
    // `other` is an instance but `theirs` still holds no key; otherwise the result of comparing
    // the two keys.
    As<Key> theirs(other);
    if (!theirs.instance()) return 0;
    if (!theirs) return -1;
    return mine == *theirs;
}

template <class Key>
Py_hash_t key_hash(const Key& key) {
    // Hashes the binary form, so keys that compare equal by their bytes hash alike; only PublicKey
    // and Signature list this as their hash_slot.
    return hash_of_binary(binary(key));
}

// ---- PrivateKey: the texts and bytes made from the key are wiped once Python has its
// own copy.

PyObject* private_key_str(const PrivateKey& key) {
    // The text is wiped after new_str has made Python's copy, and also when new_str failed and
    // `out` is null.
    std::string text = key.to_string();
    PyObject* out = new_str(text);
    wipe(text);
    return out;
}

PyObject* private_key_bytes(const PrivateKey& key) {
    // As with the str form, the native buffer is wiped after to_py has built the Python object
    // from it.
    Bytes bytes = binary(key);
    PyObject* out = to_py(bytes);
    wipe(bytes.vec());
    return out;
}

// Shows only the kind and type of the key, never its material.
std::string private_key_repr(const PrivateKey& key) {
    // The result is built only from the fixed prefix, the type code and a fixed tail, so no byte
    // of the key reaches it.
    std::string text = "PVT_";
    text += key_type_code(key.key_type());
    text += "_...";
    return text;
}

PyObject* private_key_generate(std::string_view kind) {
    const std::optional<KeyType> type = key_type_from_code(kind);
    // `kind` is copied into a std::string because a string_view need not end in a null character,
    // and c_str() requires one.
    if (!type) return raise_own(Op::Any, Failure::UnknownKeyType, std::string(kind).c_str());
    auto key = PrivateKey::generate(*type);
    // Generation can fail; its error is raised rather than an empty key being returned.
    if (!key) return raise_error(Op::Any, key.error());
    return make<PrivateKey>(*key);
}

Result<PublicKey, InvalidCryptoData> private_key_public(const PrivateKey& key) { return key.public_key(); }

PyObject* private_key_sign(const PrivateKey& key, BytesLike digest) {
    // The digest length is checked before signing, so a wrong length raises ValueError and nothing
    // is signed.
    const std::optional<Digest> d = digest_of(digest);
    if (!d) return nullptr;
    auto signature = key.sign(*d);
    if (!signature) return raise_error(Op::Any, signature.error());
    return make<tovi::Signature>(*signature);
}

// Unlike PublicKey and Signature, no hash_slot is listed here, and repr uses the masked text
// rather than key_text.
const ClassDef<PrivateKey,
               constructor<"tovi.crypto.PrivateKey", &PrivateKey::make>,
               static_method<"tovi.crypto.PrivateKey.eosio_dev", &PrivateKey::eosio_dev>,
               static_method<"tovi.crypto.PrivateKey.generate", &private_key_generate>,
               getter<"tovi.crypto.PrivateKey.public_key", &private_key_public>,
               method<"tovi.crypto.PrivateKey.sign", &private_key_sign>,
               method<"tovi.crypto.PrivateKey.__bytes__", &private_key_bytes>,
               pickling<&reduce_private_key>,
               str_slot<&private_key_str>,
               tagged_repr<&private_key_repr>,
               equality<&key_equals<PrivateKey>>>
    private_key_class{"tovi.crypto.PrivateKey"};

// ---- PublicKey

PyObject* public_key_verify(const PublicKey& key, BytesLike digest, const tovi::Signature& signature) {
    const std::optional<Digest> d = digest_of(digest);
    if (!d) return nullptr;
    auto valid = key.verify(*d, signature);
    if (!valid) return raise_error(Op::Any, valid.error());
    // A signature that does not match gives False; only a failure inside verify raises.
    return PyBool_FromLong(*valid);
}

const ClassDef<PublicKey,
               constructor<"tovi.crypto.PublicKey", &PublicKey::make>,
               method<"tovi.crypto.PublicKey.verify", &public_key_verify>,
               method<"tovi.crypto.PublicKey.__bytes__", &binary<PublicKey>>,
               pickling<&reduce_public_key>,
               str_slot<&key_text<PublicKey>>,
               tagged_repr<&key_text<PublicKey>>,
               equality<&key_equals<PublicKey>>,
               hash_slot<&key_hash<PublicKey>>>
    public_key_class{"tovi.crypto.PublicKey"};

// ---- Signature

PyObject* signature_recover(const tovi::Signature& signature, BytesLike digest) {
    const std::optional<Digest> d = digest_of(digest);
    if (!d) return nullptr;
    // The public key is recovered from the signature and the 32-byte digest; a failure is raised
    // as its error.
    auto key = signature.recover(*d);
    if (!key) return raise_error(Op::Any, key.error());
    return make<PublicKey>(*key);
}

const ClassDef<tovi::Signature,
               constructor<"tovi.crypto.Signature", &tovi::Signature::make>,
               method<"tovi.crypto.Signature.recover", &signature_recover>,
               method<"tovi.crypto.Signature.__bytes__", &binary<tovi::Signature>>,
               pickling<&reduce_signature>,
               str_slot<&key_text<tovi::Signature>>,
               tagged_repr<&key_text<tovi::Signature>>,
               equality<&key_equals<tovi::Signature>>,
               hash_slot<&key_hash<tovi::Signature>>>
    signature_class{"tovi.crypto.Signature"};

}  // namespace

TypeSlot& Class<PrivateKey>::slot() {
    // The function-local static builds the TypeSlot from the spec on the first call only, and C++
    // makes that first initialization thread-safe.
    static TypeSlot slot(private_key_class.spec());
    return slot;
}

TypeSlot& Class<PublicKey>::slot() {
    static TypeSlot slot(public_key_class.spec());
    return slot;
}

TypeSlot& Class<tovi::Signature>::slot() {
    static TypeSlot slot(signature_class.spec());
    return slot;
}

int exec_crypto(PyObject* module) {
    // Classes are added in order, returning -1 at the first that fails; Signature's own result is
    // passed through as is.
    if (add_class<PrivateKey>(module) < 0) return -1;
    if (add_class<PublicKey>(module) < 0) return -1;
    return add_class<tovi::Signature>(module);
}

}  // namespace tovi::py
