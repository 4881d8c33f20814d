// The submodule tovi.crypto: PrivateKey and PublicKey.
#include "module.hpp"
#include "support/binding.hpp"
#include "support/classes.hpp"
#include "support/errors.hpp"
#include "tovi/crypto.hpp"

namespace tovi::py {
namespace {

using PyPublicKey = Instance<PublicKey>;
using PyPrivateKey = Instance<PrivateKey>;

template <class Key>
PyObject* key_new(const char* display, PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard(
        [&]() -> PyObject* {
            static const char* const params[] = {"key"};
            std::string_view text;
            if (!bind_one_str(display, params, args, kwargs, text)) return nullptr;
            auto key = Key::make(text);
            if (!key) return raise(PyExc_ValueError, key.error());
            return make_instance(type, std::move(*key));
        },
        nullptr);
}

template <class Key>
PyObject* key_str(PyObject* self) {
    return guard(
        [&]() -> PyObject* {
            SharedBorrow borrow(instance<Key>(self)->borrow);
            if (!borrow) return nullptr;
            return new_str(instance<Key>(self)->value.to_string());
        },
        nullptr);
}

template <class Key>
PyObject* key_bytes(PyObject* self, PyObject*) {
    SharedBorrow borrow(instance<Key>(self)->borrow);
    if (!borrow) return nullptr;
    const Key& key = instance<Key>(self)->value;
    Bytes out;
    key.to_bin(out);
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out.data()), static_cast<Py_ssize_t>(out.size()));
}

PyObject* public_key_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return key_new<PublicKey>("PublicKey", type, args, kwargs);
}

PyObject* public_key_repr(PyObject* self) {
    return guard(
        [&]() -> PyObject* {
            SharedBorrow borrow(instance<PublicKey>(self)->borrow);
            if (!borrow) return nullptr;
            return class_repr(self, instance<PublicKey>(self)->value.to_string());
        },
        nullptr);
}

PyObject* private_key_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return key_new<PrivateKey>("PrivateKey", type, args, kwargs);
}

// Shows only the kind and type of the key, never its material.
PyObject* private_key_repr(PyObject* self) {
    SharedBorrow borrow(instance<PrivateKey>(self)->borrow);
    if (!borrow) return nullptr;
    std::string text = "PVT_";
    text += key_type_code(instance<PrivateKey>(self)->value.key_type());
    text += "_...";
    return class_repr(self, text);
}

TypeSlot& private_key_slot();

PyObject* private_key_eosio_dev(PyObject*, PyObject*) {
    return guard(
        [&]() -> PyObject* {
            PyTypeObject* type = private_key_slot().get();
            if (type == nullptr) return nullptr;
            return make_instance(type, PrivateKey::eosio_dev());
        },
        nullptr);
}

PyMethodDef public_key_methods[] = {
    {"__bytes__", key_bytes<PublicKey>, METH_NOARGS, PyDoc_STR("__bytes__($self)\n--\n\n")},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot public_key_slots[] = {
    {Py_tp_doc, const_cast<char*>("PublicKey(key)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(public_key_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<PublicKey>)},
    {Py_tp_str, reinterpret_cast<void*>(key_str<PublicKey>)},
    {Py_tp_repr, reinterpret_cast<void*>(public_key_repr)},
    {Py_tp_methods, public_key_methods},
    {0, nullptr},
};

PyType_Spec public_key_spec = {"tovi.crypto.PublicKey", sizeof(PyPublicKey), 0, class_flags, public_key_slots};

PyMethodDef private_key_methods[] = {
    {"eosio_dev", private_key_eosio_dev, METH_NOARGS | METH_STATIC, PyDoc_STR("eosio_dev()\n--\n\n")},
    {"__bytes__", key_bytes<PrivateKey>, METH_NOARGS, PyDoc_STR("__bytes__($self)\n--\n\n")},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot private_key_slots[] = {
    {Py_tp_doc, const_cast<char*>("PrivateKey(key)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(private_key_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<PrivateKey>)},
    {Py_tp_str, reinterpret_cast<void*>(key_str<PrivateKey>)},
    {Py_tp_repr, reinterpret_cast<void*>(private_key_repr)},
    {Py_tp_methods, private_key_methods},
    {0, nullptr},
};

PyType_Spec private_key_spec = {"tovi.crypto.PrivateKey", sizeof(PyPrivateKey), 0, class_flags, private_key_slots};

TypeSlot& public_key_slot() {
    static TypeSlot slot(&public_key_spec);
    return slot;
}

TypeSlot& private_key_slot() {
    static TypeSlot slot(&private_key_spec);
    return slot;
}

}  // namespace

bool is_private_key(PyObject* obj) { return private_key_slot().is_instance(obj); }

const PrivateKey& private_key_value(PyObject* obj) { return instance<PrivateKey>(obj)->value; }

BorrowFlag& private_key_borrow(PyObject* obj) { return instance<PrivateKey>(obj)->borrow; }

int exec_crypto(PyObject* module) {
    if (add_class(module, private_key_slot()) < 0) return -1;
    return add_class(module, public_key_slot());
}

}  // namespace tovi::py
