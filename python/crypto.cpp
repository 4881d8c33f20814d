// The submodule tovi.crypto: PrivateKey and PublicKey.
#include "module.hpp"

namespace tovi::py {
namespace {

// Shows only the kind and type of the key, never its material.
std::string private_key_repr(const PrivateKey& key) {
    std::string text = "PVT_";
    text += key_type_code(key.key_type());
    text += "_...";
    return text;
}

const ClassDef<PrivateKey,
               constructor<"tovi.crypto.PrivateKey", &PrivateKey::make>,
               static_method<"tovi.crypto.PrivateKey.eosio_dev", &PrivateKey::eosio_dev>,
               method<"tovi.crypto.PrivateKey.__bytes__", &binary<PrivateKey>>,
               str_slot<&PrivateKey::to_string>,
               tagged_repr<&private_key_repr>>
    private_key_class{"tovi.crypto.PrivateKey"};

const ClassDef<PublicKey,
               constructor<"tovi.crypto.PublicKey", &PublicKey::make>,
               method<"tovi.crypto.PublicKey.__bytes__", &binary<PublicKey>>,
               str_slot<&PublicKey::to_string>,
               tagged_repr<&PublicKey::to_string>>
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
