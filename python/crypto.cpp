// The submodule tovi.crypto: PrivateKey and PublicKey.
#include "module.hpp"

namespace tovi::py {
namespace {

template <class Key>
std::string key_text(const Key& key) {
    return key.to_string();
}

std::string public_key_repr(const PublicKey& key) { return key.to_string(); }

// Shows only the kind and type of the key, never its material.
std::string private_key_repr(const PrivateKey& key) {
    std::string text = "PVT_";
    text += key_type_code(key.key_type());
    text += "_...";
    return text;
}

const ClassDef<PrivateKey,
               constructor<"PrivateKey(key)", &PrivateKey::make>,
               static_method<"eosio_dev()", &PrivateKey::eosio_dev>,
               method<"__bytes__($self)", &binary<PrivateKey>>,
               str_slot<&key_text<PrivateKey>>,
               tagged_repr<&private_key_repr>>
    private_key_class{"tovi.crypto.PrivateKey"};

const ClassDef<PublicKey,
               constructor<"PublicKey(key)", &PublicKey::make>,
               method<"__bytes__($self)", &binary<PublicKey>>,
               str_slot<&key_text<PublicKey>>,
               tagged_repr<&public_key_repr>>
    public_key_class{"tovi.crypto.PublicKey"};

}  // namespace

TypeSlot& Class<PrivateKey>::slot() {
    static TypeSlot slot(private_key_class.spec());
    return slot;
}

TypeSlot& Class<PublicKey>::slot() {
    static TypeSlot slot(public_key_class.spec());
    return slot;
}

int exec_crypto(PyObject* module) {
    if (add_class<PrivateKey>(module) < 0) return -1;
    return add_class<PublicKey>(module);
}

}  // namespace tovi::py
