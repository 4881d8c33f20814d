// What the value classes share: their JSON form where Python data is packed, and
// their support for `copy` and `pickle`.
//
// Each class's __reduce__ gives (class, args) for a constructor that takes its exact
// text or parts back. Where no constructor takes the whole state (a TimePoint's
// microseconds, a linked transaction's chain ID, a signed transaction),
// (tovi._restore, (class, state)) rebuilds it from the binary form. A transaction's
// client is never part of the state: an unpickled transaction is not linked to a node.
#include "asset.hpp"
#include "module.hpp"
#include "tovi/wipe.hpp"

namespace tovi::py {
namespace {

PyObject* type_of(PyObject* obj) { return reinterpret_cast<PyObject*>(Py_TYPE(obj)); }

// (type(self), (text,))
PyObject* reduce_to_text(PyObject* self, std::string_view text) {
    Ref s(new_str(text));
    if (!s) return nullptr;
    return Py_BuildValue("(O(O))", type_of(self), s.get());
}

// (tovi._restore, (type(self), state)); takes `state`.
PyObject* reduce_to_restore(PyObject* self, PyObject* state) {
    Ref owned(state);
    if (!owned) return nullptr;
    Ref restore(PyImport_ImportModuleAttrString("tovi", "_restore"));
    if (!restore) return nullptr;
    return Py_BuildValue("(O(OO))", restore.get(), type_of(self), owned.get());
}

PyObject* chain_id_of(const Transaction& tx) {
    if (!tx.chain_id) Py_RETURN_NONE;
    return new_bytes(tx.chain_id->bytes());
}

// The microseconds of a TimePoint in its text, where they are not whole milliseconds
// (the text form stops at milliseconds; the parser takes six digits).
std::string exact_time_text(const TimePoint& t) {
    std::string text = t.to_string();
    if (t.value() % 1000 != 0) {
        if (auto dt = t.to_datetime()) {
            const unsigned micros = dt->microsecond() % 1000;
            text += static_cast<char>('0' + micros / 100);
            text += static_cast<char>('0' + micros / 10 % 10);
            text += static_cast<char>('0' + micros % 10);
        }
    }
    return text;
}

template <class T>
int json_of(PyObject* obj, JsonValue& out) {
    As<T> value(obj);
    if (!value.instance()) return 0;
    if (!value) return -1;
    if constexpr (std::is_same_v<T, Name>)
        out = JsonValue(value->to_string());
    else if constexpr (std::is_same_v<T, TimePoint>)
        out = JsonValue(exact_time_text(*value));
    else
        out = value->to_json();
    return 1;
}

// ---- tovi._restore

std::optional<std::span<const std::uint8_t>> bytes_of(PyObject* obj) {
    if (!PyBytes_Check(obj)) return std::nullopt;
    return std::span(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(obj)),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(obj)));
}

// A value that takes all of `bytes`.
template <class T>
std::optional<T> read_whole(std::span<const std::uint8_t> bytes) {
    ByteStream in(bytes);
    auto value = T::from_bin(in);
    if (!value || in.remaining() != 0) return std::nullopt;
    return std::move(*value);
}

// (packed, chain ID or None) into an unlinked transaction with that chain ID.
std::optional<Transaction> transaction_of(PyObject* packed, PyObject* chain_id) {
    auto bytes = bytes_of(packed);
    if (!bytes) return std::nullopt;
    auto tx = read_whole<Transaction>(*bytes);
    if (!tx) return std::nullopt;
    if (chain_id != Py_None) {
        auto id = bytes_of(chain_id);
        if (!id || id->size() != 32) return std::nullopt;
        tx->chain_id = read_whole<Checksum256>(*id);
    }
    return tx;
}

// Whether a signed transaction read back is one that signing can give: a chain ID (no
// transaction signs without one), the plain packed body (nothing compresses it), and
// signatures each made once over its digest (each recovers to a key; none repeats).
bool could_be_signed(const SignedTransaction& st) {
    if (st.compression || !st.transaction.chain_id || st.signatures.empty()) return false;
    auto digest = st.transaction.sig_digest(st.context_free_data.span());
    if (!digest) return false;
    for (std::size_t i = 0; i < st.signatures.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j)
            if (st.signatures[j] == st.signatures[i]) return false;
        if (!st.signatures[i].recover(std::span<const std::uint8_t, 32>(digest->bytes()))) return false;
    }
    return true;
}

PyObject* restore(PyObject* cls, PyObject* state) {
    if (cls == reinterpret_cast<PyObject*>(Class<TimePoint>::slot().get())) {
        if (auto bytes = bytes_of(state))
            if (auto t = read_whole<TimePoint>(*bytes)) return make<TimePoint>(*t);
    } else if (cls == reinterpret_cast<PyObject*>(Class<Transaction>::slot().get())) {
        if (PyTuple_Check(state) && PyTuple_GET_SIZE(state) == 2)
            if (auto tx = transaction_of(PyTuple_GET_ITEM(state, 0), PyTuple_GET_ITEM(state, 1)))
                return make<Transaction>(std::move(*tx));
    } else if (cls == reinterpret_cast<PyObject*>(Class<SignedTransaction>::slot().get())) {
        // (packed, chain ID, [signature bytes], context-free data, compression)
        if (PyTuple_Check(state) && PyTuple_GET_SIZE(state) == 5 && PyList_Check(PyTuple_GET_ITEM(state, 2)) &&
            PyBool_Check(PyTuple_GET_ITEM(state, 4))) {
            SignedTransaction signed_tx;
            auto tx = transaction_of(PyTuple_GET_ITEM(state, 0), PyTuple_GET_ITEM(state, 1));
            auto context_free = bytes_of(PyTuple_GET_ITEM(state, 3));
            bool ok = tx && context_free;
            PyObject* signatures = PyTuple_GET_ITEM(state, 2);
            for (Py_ssize_t i = 0; ok && i < PyList_GET_SIZE(signatures); ++i) {
                auto bytes = bytes_of(PyList_GET_ITEM(signatures, i));
                auto signature = bytes ? read_whole<tovi::Signature>(*bytes) : std::nullopt;
                if (signature)
                    signed_tx.signatures.push_back(std::move(*signature));
                else
                    ok = false;
            }
            if (ok) {
                signed_tx.transaction = std::move(*tx);
                signed_tx.context_free_data = Bytes(*context_free);
                signed_tx.compression = PyTuple_GET_ITEM(state, 4) == Py_True;
                if (could_be_signed(signed_tx)) return make<SignedTransaction>(std::move(signed_tx));
            }
        }
    }
    return raise_own(Op::Any, Failure::NotRestorable);
}

using restore_entry = function<"_restore(cls, state)", &restore>;

}  // namespace

PyMethodDef* restore_function() { return restore_entry::def(); }

int value_object_to_json(PyObject* obj, JsonValue& out) {
    for (int (*f)(PyObject*, JsonValue&) :
         {&json_of<Name>, &json_of<Asset>, &json_of<Symbol>, &json_of<ExtendedAsset>, &json_of<PublicKey>,
          &json_of<tovi::Signature>, &json_of<TimePointSec>, &json_of<TimePoint>}) {
        const int r = f(obj, out);
        if (r != 0) return r;
    }
    return 0;
}

PyObject* reduce_name(Self<Name> self) { return reduce_to_text(self.object, self.value.to_string()); }
PyObject* reduce_time_point_sec(Self<TimePointSec> self) {
    return reduce_to_text(self.object, self.value.to_string());
}
PyObject* reduce_time_point(Self<TimePoint> self) { return reduce_to_restore(self.object, to_py(binary(self.value))); }
PyObject* reduce_public_key(Self<PublicKey> self) { return reduce_to_text(self.object, self.value.to_string()); }
PyObject* reduce_signature(Self<tovi::Signature> self) { return reduce_to_text(self.object, self.value.to_string()); }
PyObject* reduce_symbol(Self<Symbol> self) { return reduce_to_text(self.object, self.value.to_string()); }
PyObject* reduce_asset(Self<Asset> self) { return reduce_to_text(self.object, self.value.to_string()); }

PyObject* reduce_private_key(Self<PrivateKey> self) {
    std::string text = self.value.to_string();
    PyObject* out = reduce_to_text(self.object, text);
    wipe(text);
    return out;
}

PyObject* reduce_extended_asset(Self<ExtendedAsset> self) {
    Ref quantity(make<Asset>(self.value.quantity));
    if (!quantity) return nullptr;
    Ref contract(new_str(self.value.contract.to_string()));
    if (!contract) return nullptr;
    return Py_BuildValue("(O(OO))", type_of(self.object), quantity.get(), contract.get());
}

PyObject* reduce_permission_level(Self<PermissionLevel> self) {
    Ref actor(new_str(self.value.actor.to_string()));
    Ref permission(new_str(self.value.permission.to_string()));
    if (!actor || !permission) return nullptr;
    return Py_BuildValue("(O(OO))", type_of(self.object), actor.get(), permission.get());
}

PyObject* reduce_action(Self<Action> self) {
    const Action& a = self.value;
    Ref account(new_str(a.account.to_string()));
    Ref name(new_str(a.name.to_string()));
    Ref levels(to_py(a.authorization));
    Ref data(to_py(a.data));
    if (!account || !name || !levels || !data) return nullptr;
    return Py_BuildValue("(O(OOOO))", type_of(self.object), account.get(), name.get(), levels.get(), data.get());
}

// (ABI.from_bytes, (its binary form,)), or (ABI, (its JSON text,)) for a document the
// binary form cannot hold: either is checked on the way back as any ABI read is.
PyObject* reduce_abi(Self<ABI> self) {
    Bytes out;
    if (!self.value.to_bin(out)) {
        // The binary form cannot hold every document (a table named by a text that is no
        // chain name, as in the node's state-history ABI): such an ABI travels as its JSON.
        Ref text(to_py(self.value.to_json()));
        if (!text) return nullptr;
        return Py_BuildValue("(O(O))", type_of(self.object), text.get());
    }
    Ref bytes(to_py(out));
    Ref from_bytes(PyObject_GetAttrString(type_of(self.object), "from_bytes"));
    if (!bytes || !from_bytes) return nullptr;
    return Py_BuildValue("(O(O))", from_bytes.get(), bytes.get());
}

PyObject* reduce_transaction(Self<Transaction> self) {
    Ref packed(to_py(self.value.packed()));
    Ref chain_id(chain_id_of(self.value));
    if (!packed || !chain_id) return nullptr;
    return reduce_to_restore(self.object, PyTuple_Pack(2, packed.get(), chain_id.get()));
}

PyObject* reduce_signed_transaction(Self<SignedTransaction> self) {
    const SignedTransaction& st = self.value;
    Ref packed(to_py(st.transaction.packed()));
    Ref chain_id(chain_id_of(st.transaction));
    Ref signatures(PyList_New(static_cast<Py_ssize_t>(st.signatures.size())));
    Ref context_free(to_py(st.context_free_data));
    if (!packed || !chain_id || !signatures || !context_free) return nullptr;
    for (std::size_t i = 0; i < st.signatures.size(); ++i) {
        PyObject* item = to_py(binary(st.signatures[i]));
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(signatures.get(), static_cast<Py_ssize_t>(i), item);
    }
    return reduce_to_restore(self.object, PyTuple_Pack(5, packed.get(), chain_id.get(), signatures.get(),
                                                       context_free.get(), st.compression ? Py_True : Py_False));
}

}  // namespace tovi::py
