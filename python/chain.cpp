// The submodule tovi.chain: PermissionLevel, Action, push_action, Transaction and
// SignedTransaction.
#include "convert.hpp"
#include "module.hpp"
#include "support/binding.hpp"
#include "support/classes.hpp"
#include "support/errors.hpp"
#include "support/stack.hpp"
#include "tovi/chain/flow.hpp"

namespace tovi::py {
namespace {

using PyPermissionLevel = Instance<PermissionLevel>;
using PyAction = Instance<Action>;
using PyTransaction = Instance<Transaction>;
using PySignedTransaction = Instance<SignedTransaction>;

TypeSlot& permission_level_slot();
TypeSlot& action_slot();
TypeSlot& signed_transaction_slot();

PyObject* bytes_of(const Bytes& b) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size()));
}

template <class T>
PyObject* bin_of(const T& value) {
    Bytes out;
    value.to_bin(out);
    return bytes_of(out);
}

// Parses a str argument as a name; ValueError with the name error otherwise.
bool parse_name(PyObject* text_obj, Name& out) {
    std::string_view text;
    if (!str_view(text_obj, text)) return false;
    auto name = Name::make(text);
    if (!name) {
        raise(PyExc_ValueError, name.error());
        return false;
    }
    out = *name;
    return true;
}

bool name_equals(Name name, PyObject* text_obj) {
    std::string_view text;
    if (!str_view(text_obj, text)) {
        PyErr_Clear();
        return false;
    }
    return name.equals_text(text);
}

// ---- PermissionLevel

PyObject* new_permission_level(const PermissionLevel& level) {
    PyTypeObject* type = permission_level_slot().get();
    return type ? make_instance(type, level) : nullptr;
}

bool is_str_pair(PyObject* obj) {
    return PyTuple_Check(obj) && PyTuple_GET_SIZE(obj) == 2 && PyUnicode_Check(PyTuple_GET_ITEM(obj, 0)) &&
           PyUnicode_Check(PyTuple_GET_ITEM(obj, 1));
}

// A PermissionLevel object or a tuple of two str; ValueError otherwise.
bool permission_level_from_py(PyObject* other, PermissionLevel& out) {
    if (permission_level_slot().is_instance(other)) {
        SharedBorrow borrow(instance<PermissionLevel>(other)->borrow);
        if (!borrow) return false;
        out = instance<PermissionLevel>(other)->value;
        return true;
    }
    if (is_str_pair(other))
        return parse_name(PyTuple_GET_ITEM(other, 0), out.actor) && parse_name(PyTuple_GET_ITEM(other, 1), out.permission);
    Ref text(PyObject_Str(other));
    if (!text) return false;
    Ref type_text(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(other))));
    if (!type_text) return false;
    PyErr_Format(PyExc_ValueError, "Cannot create PermissionLevel from object: %U [%U]", text.get(), type_text.get());
    return false;
}

PyObject* permission_level_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard(
        [&]() -> PyObject* {
            static const char* const names[] = {"actor", "permission"};
            PyObject* bound[2];
            if (!bind_args(Params{"PermissionLevel", names, 2}, args, kwargs, bound)) return nullptr;
            if (!expect_str(bound[0], "actor") || !expect_str(bound[1], "permission")) return nullptr;
            PermissionLevel level;
            if (!parse_name(bound[0], level.actor) || !parse_name(bound[1], level.permission)) return nullptr;
            return make_instance(type, level);
        },
        nullptr);
}

PyObject* permission_level_from_py_method(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(
        [&]() -> PyObject* {
            static const char* const names[] = {"other"};
            PyObject* other;
            if (!bind_args(Params{"PermissionLevel.from_py", names, 1}, args, nargs, kwnames, &other)) return nullptr;
            PermissionLevel level;
            if (!permission_level_from_py(other, level)) return nullptr;
            return new_permission_level(level);
        },
        nullptr);
}

template <bool Actor>
PyObject* permission_level_name(PyObject* self, void*) {
    SharedBorrow borrow(instance<PermissionLevel>(self)->borrow);
    if (!borrow) return nullptr;
    const PermissionLevel& level = instance<PermissionLevel>(self)->value;
    return new_str((Actor ? level.actor : level.permission).to_string());
}

PyObject* permission_level_str(PyObject* self) {
    SharedBorrow borrow(instance<PermissionLevel>(self)->borrow);
    if (!borrow) return nullptr;
    return new_str(instance<PermissionLevel>(self)->value.to_string());
}

PyObject* permission_level_repr(PyObject* self) {
    SharedBorrow borrow(instance<PermissionLevel>(self)->borrow);
    if (!borrow) return nullptr;
    return class_repr(self, instance<PermissionLevel>(self)->value.to_string());
}

PyObject* permission_level_bytes(PyObject* self, PyObject*) {
    SharedBorrow borrow(instance<PermissionLevel>(self)->borrow);
    if (!borrow) return nullptr;
    return bin_of(instance<PermissionLevel>(self)->value);
}

int permission_level_equals(PyObject* self, PyObject* other) {
    SharedBorrow borrow(instance<PermissionLevel>(self)->borrow);
    if (!borrow) return -1;
    const PermissionLevel& mine = instance<PermissionLevel>(self)->value;
    if (is_str_pair(other))
        return name_equals(mine.actor, PyTuple_GET_ITEM(other, 0)) && name_equals(mine.permission, PyTuple_GET_ITEM(other, 1));
    if (PyDict_Check(other)) {
        if (PyDict_Size(other) != 2) return 0;
        PyObject *actor = nullptr, *permission = nullptr;
        if (PyDict_GetItemStringRef(other, "actor", &actor) < 0) return -1;
        Ref actor_ref(actor);
        if (PyDict_GetItemStringRef(other, "permission", &permission) < 0) return -1;
        Ref permission_ref(permission);
        if (!actor || !permission || !PyUnicode_Check(actor) || !PyUnicode_Check(permission)) return 0;
        return name_equals(mine.actor, actor) && name_equals(mine.permission, permission);
    }
    if (permission_level_slot().is_instance(other)) {
        SharedBorrow theirs(instance<PermissionLevel>(other)->borrow);
        if (!theirs) return -1;
        return mine == instance<PermissionLevel>(other)->value;
    }
    return 0;
}

PyGetSetDef permission_level_getset[] = {
    {"actor", permission_level_name<true>, nullptr, nullptr, nullptr},
    {"permission", permission_level_name<false>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef permission_level_methods[] = {
    {"from_py", as_method(permission_level_from_py_method),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, PyDoc_STR("from_py(other)\n--\n\n")},
    {"__bytes__", permission_level_bytes, METH_NOARGS, PyDoc_STR("__bytes__($self)\n--\n\n")},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot permission_level_slots[] = {
    {Py_tp_doc, const_cast<char*>("PermissionLevel(actor, permission)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(permission_level_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<PermissionLevel>)},
    {Py_tp_str, reinterpret_cast<void*>(permission_level_str)},
    {Py_tp_repr, reinterpret_cast<void*>(permission_level_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(equality_compare<permission_level_equals>)},
    {Py_tp_methods, permission_level_methods},
    {Py_tp_getset, permission_level_getset},
    {0, nullptr},
};

PyType_Spec permission_level_spec = {"tovi.chain.PermissionLevel", sizeof(PyPermissionLevel), 0, class_flags,
                                     permission_level_slots};

// ---- Action

PyObject* new_action(const Action& action) {
    PyTypeObject* type = action_slot().get();
    return type ? make_instance(type, action) : nullptr;
}

PyObject* action_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard(
        [&]() -> PyObject* {
            static const char* const names[] = {"account", "name", "authorization", "data"};
            PyObject* bound[4];
            if (!bind_args(Params{"Action", names, 4}, args, kwargs, bound)) return nullptr;
            PyObject *account_obj = bound[0], *name_obj = bound[1], *auth_obj = bound[2], *data_obj = bound[3];
            if (!expect_str(account_obj, "account") || !expect_str(name_obj, "name")) return nullptr;

            Action action;
            PermissionLevel single;
            // A list can never be a single level: skip the attempt (and its message,
            // which would render the whole list only to be dropped).
            if (!PyList_Check(auth_obj) && permission_level_from_py(auth_obj, single)) {
                action.authorization.push_back(single);
            } else {
                PyErr_Clear();
                if (!PyList_Check(auth_obj)) {
                    PyErr_SetString(PyExc_ValueError, "invalid value for PermissionLevel: 23");
                    return nullptr;
                }
                for (Py_ssize_t i = 0; i < PyList_Size(auth_obj); ++i) {
                    Ref item(PyList_GetItemRef(auth_obj, i));
                    if (!item) return nullptr;
                    PermissionLevel level;
                    if (!permission_level_from_py(item.get(), level)) return nullptr;
                    action.authorization.push_back(level);
                }
            }

            if (PyBytes_Check(data_obj)) {
                if (!parse_name(account_obj, action.account) || !parse_name(name_obj, action.name)) return nullptr;
                action.data = Bytes(std::span(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(data_obj)),
                                              static_cast<std::size_t>(PyBytes_GET_SIZE(data_obj))));
                return make_instance(type, std::move(action));
            }
            JsonValue args_json;
            if (!py_to_json_or_raise(data_obj, args_json)) return nullptr;
            if (!parse_name(account_obj, action.account) || !parse_name(name_obj, action.name)) return nullptr;
            auto packed = Action::with_data(std::move(action), args_json);
            if (!packed) return raise(PyExc_ValueError, packed.error());
            return make_instance(type, std::move(*packed));
        },
        nullptr);
}

template <bool Account>
PyObject* action_name_field(PyObject* self, void*) {
    SharedBorrow borrow(instance<Action>(self)->borrow);
    if (!borrow) return nullptr;
    const Action& a = instance<Action>(self)->value;
    return new_str((Account ? a.account : a.name).to_string());
}

PyObject* action_authorization(PyObject* self, void*) {
    SharedBorrow borrow(instance<Action>(self)->borrow);
    if (!borrow) return nullptr;
    const auto& levels = instance<Action>(self)->value.authorization;
    Ref list(PyList_New(static_cast<Py_ssize_t>(levels.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        PyObject* level = new_permission_level(levels[i]);
        if (!level) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), level);
    }
    return list.release();
}

PyObject* action_data(PyObject* self, void*) {
    SharedBorrow borrow(instance<Action>(self)->borrow);
    if (!borrow) return nullptr;
    return bytes_of(instance<Action>(self)->value.data);
}

PyObject* json_or_raise(const Result<JsonValue, ABIError>& r) {
    if (!r) return raise(PyExc_ValueError, r.error());
    return json_to_py(*r);
}

PyObject* action_decoded(PyObject* self, PyObject*) {
    return guard(
        [&]() -> PyObject* {
            SharedBorrow borrow(instance<Action>(self)->borrow);
            if (!borrow) return nullptr;
            return json_or_raise(instance<Action>(self)->value.to_json());
        },
        nullptr);
}

PyObject* action_decode_data(PyObject* self, PyObject*) {
    return guard(
        [&]() -> PyObject* {
            SharedBorrow borrow(instance<Action>(self)->borrow);
            if (!borrow) return nullptr;
            return json_or_raise(instance<Action>(self)->value.decode_data());
        },
        nullptr);
}

PyObject* action_decode_data_with_abi(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(
        [&]() -> PyObject* {
            static const char* const names[] = {"abi"};
            PyObject* abi_obj;
            if (!bind_args(Params{"Action.decode_data_with_abi", names, 1}, args, nargs, kwnames, &abi_obj))
                return nullptr;
            if (!is_abi(abi_obj)) {
                raise_not_instance(abi_obj, "ABI", "abi");
                return nullptr;
            }
            SharedBorrow borrow(instance<Action>(self)->borrow);
            if (!borrow) return nullptr;
            SharedBorrow abi_borrowed(abi_borrow(abi_obj));
            if (!abi_borrowed) return nullptr;
            return json_or_raise(instance<Action>(self)->value.decode_data_with_abi(abi_value(abi_obj)));
        },
        nullptr);
}

PyObject* action_to_dict(PyObject* self, PyObject*) {
    return guard(
        [&]() -> PyObject* {
            SharedBorrow borrow(instance<Action>(self)->borrow);
            if (!borrow) return nullptr;
            return json_to_py(instance<Action>(self)->value.to_record());
        },
        nullptr);
}

PyObject* action_bytes(PyObject* self, PyObject*) {
    SharedBorrow borrow(instance<Action>(self)->borrow);
    if (!borrow) return nullptr;
    return bin_of(instance<Action>(self)->value);
}

PyObject* action_repr(PyObject* self) {
    return guard(
        [&]() -> PyObject* {
            SharedBorrow borrow(instance<Action>(self)->borrow);
            if (!borrow) return nullptr;
            const Action& a = instance<Action>(self)->value;
            return new_str("<tovi.Action: " + a.account.to_string() + "::" + a.name.to_string() + "(...) " +
                           permission_levels_debug(a.authorization) + ">");
        },
        nullptr);
}

int action_equals(PyObject* self, PyObject* other) {
    SharedBorrow borrow(instance<Action>(self)->borrow);
    if (!borrow) return -1;
    const Action& mine = instance<Action>(self)->value;
    if (PyDict_Check(other)) {
        PyObject* data = nullptr;
        if (PyDict_GetItemStringRef(other, "data", &data) < 0) return -1;
        Ref data_ref(data);
        Ref mine_dict;
        if (data != nullptr && PyUnicode_Check(data)) {
            mine_dict = Ref(json_to_py(mine.to_record()));
        } else {
            auto decoded = mine.to_json();
            if (!decoded) return 0;  // undecodable data: not equal
            mine_dict = Ref(json_to_py(*decoded));
        }
        if (!mine_dict) return -1;
        return PyObject_RichCompareBool(mine_dict.get(), other, Py_EQ);
    }
    if (action_slot().is_instance(other)) {
        SharedBorrow theirs(instance<Action>(other)->borrow);
        if (!theirs) return -1;
        return mine == instance<Action>(other)->value;
    }
    return 0;
}

PyGetSetDef action_getset[] = {
    {"account", action_name_field<true>, nullptr, nullptr, nullptr},
    {"name", action_name_field<false>, nullptr, nullptr, nullptr},
    {"authorization", action_authorization, nullptr, nullptr, nullptr},
    {"data", action_data, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef action_methods[] = {
    {"decoded", action_decoded, METH_NOARGS, PyDoc_STR("decoded($self)\n--\n\n")},
    {"decode_data", action_decode_data, METH_NOARGS, PyDoc_STR("decode_data($self)\n--\n\n")},
    {"decode_data_with_abi", as_method(action_decode_data_with_abi),
     METH_FASTCALL | METH_KEYWORDS, PyDoc_STR("decode_data_with_abi($self, abi)\n--\n\n")},
    {"to_dict", action_to_dict, METH_NOARGS, PyDoc_STR("to_dict($self)\n--\n\n")},
    {"__bytes__", action_bytes, METH_NOARGS, PyDoc_STR("__bytes__($self)\n--\n\n")},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot action_slots[] = {
    {Py_tp_doc, const_cast<char*>("Action(account, name, authorization, data)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(action_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<Action>)},
    {Py_tp_str, reinterpret_cast<void*>(action_repr)},
    {Py_tp_repr, reinterpret_cast<void*>(action_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(equality_compare<action_equals>)},
    {Py_tp_methods, action_methods},
    {Py_tp_getset, action_getset},
    {0, nullptr},
};

PyType_Spec action_spec = {"tovi.chain.Action", sizeof(PyAction), 0, class_flags, action_slots};

// ---- push_action

PyObject* push_action_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(
        [&]() -> PyObject* {
            static const char* const names[] = {"client", "actor", "signing_key", "contract", "action", "args"};
            PyObject* b[6];
            if (!bind_args(Params{"push_action", names, 6}, args, nargs, kwnames, b)) return nullptr;
            if (!is_api_client(b[0])) {
                raise_not_instance(b[0], "APIClient", "client");
                return nullptr;
            }
            if (!expect_str(b[1], "actor")) return nullptr;
            if (!is_private_key(b[2])) {
                raise_not_instance(b[2], "PrivateKey", "signing_key");
                return nullptr;
            }
            if (!expect_str(b[3], "contract") || !expect_str(b[4], "action")) return nullptr;
            JsonValue args_json;
            if (!py_to_json_or_raise(b[5], args_json)) return nullptr;
            Name actor, contract, action;
            if (!parse_name(b[1], actor) || !parse_name(b[3], contract) || !parse_name(b[4], action)) return nullptr;
            SharedBorrow client_borrow(api_client_borrow(b[0]));
            if (!client_borrow) return nullptr;
            SharedBorrow key_borrow(private_key_borrow(b[2]));
            if (!key_borrow) return nullptr;
            if (!ensure_stack_for_json()) return nullptr;
            auto pushed = tovi::push_action(api_client_handle(b[0]), actor, private_key_value(b[2]), contract, action,
                                            args_json);
            if (!pushed) return raise(PyExc_ValueError, pushed.error());
            Py_RETURN_NONE;
        },
        nullptr);
}

PyMethodDef push_action_def = {"push_action",
                               as_method(push_action_function),
                               METH_FASTCALL | METH_KEYWORDS,
                               PyDoc_STR("push_action(client, actor, signing_key, contract, action, args)\n--\n\n")};

// ---- Transaction

PyObject* actions_list(const std::vector<Action>& actions) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(actions.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        PyObject* a = new_action(actions[i]);
        if (!a) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), a);
    }
    return list.release();
}

PyObject* transaction_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard(
        [&]() -> PyObject* {
            static const char* const names[] = {"tx"};
            PyObject* tx_obj;
            if (!bind_args(Params{"Transaction", names, 1}, args, kwargs, &tx_obj)) return nullptr;
            JsonValue json;
            if (!py_to_json_or_raise(tx_obj, json)) return nullptr;
            auto tx = Transaction::from_json(json);
            if (!tx) return raise(PyExc_ValueError, tx.error());
            return make_instance(type, std::move(*tx));
        },
        nullptr);
}

template <int Field>
PyObject* transaction_int(PyObject* self, void*) {
    SharedBorrow borrow(instance<Transaction>(self)->borrow);
    if (!borrow) return nullptr;
    const Transaction& tx = instance<Transaction>(self)->value;
    switch (Field) {
        case 0: return PyLong_FromUnsignedLong(tx.ref_block_num);
        case 1: return PyLong_FromUnsignedLong(tx.ref_block_prefix);
        case 2: return PyLong_FromUnsignedLong(tx.max_net_usage_words);
        case 3: return PyLong_FromUnsignedLong(tx.max_cpu_usage_ms);
        default: return PyLong_FromUnsignedLong(tx.delay_sec);
    }
}

PyObject* transaction_expiration(PyObject* self, void*) {
    SharedBorrow borrow(instance<Transaction>(self)->borrow);
    if (!borrow) return nullptr;
    return wrap_time_point_sec(instance<Transaction>(self)->value.expiration);
}

template <bool ContextFree>
PyObject* transaction_actions(PyObject* self, void*) {
    SharedBorrow borrow(instance<Transaction>(self)->borrow);
    if (!borrow) return nullptr;
    const Transaction& tx = instance<Transaction>(self)->value;
    return actions_list(ContextFree ? tx.context_free_actions : tx.actions);
}

// A list of (type, data) tuples; data as bytes or as hex text.
template <bool Hex>
PyObject* extensions_list(const Transaction& tx) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(tx.transaction_extensions.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < tx.transaction_extensions.size(); ++i) {
        const auto& e = tx.transaction_extensions[i];
        PyObject* item = Py_BuildValue("(HN)", e.type, Hex ? new_str(e.data.to_hex()) : bytes_of(e.data));
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

PyObject* transaction_extensions(PyObject* self, void*) {
    SharedBorrow borrow(instance<Transaction>(self)->borrow);
    if (!borrow) return nullptr;
    return extensions_list<false>(instance<Transaction>(self)->value);
}

PyObject* transaction_link(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(
        [&]() -> PyObject* {
            static const char* const names[] = {"client"};
            PyObject* client;
            if (!bind_args(Params{"Transaction.link", names, 1}, args, nargs, kwnames, &client)) return nullptr;
            if (!is_api_client(client)) {
                raise_not_instance(client, "APIClient", "client");
                return nullptr;
            }
            // The only change of an object of this module: exclusive for the whole request.
            ExclusiveBorrow borrow(instance<Transaction>(self)->borrow);
            if (!borrow) return nullptr;
            std::shared_ptr<const APIClient> handle;
            {
                SharedBorrow client_borrow(api_client_borrow(client));
                if (!client_borrow) return nullptr;
                handle = api_client_handle(client);
            }
            if (!ensure_stack_for_json()) return nullptr;
            auto linked = tovi::link(instance<Transaction>(self)->value, std::move(handle));
            if (!linked) return raise(PyExc_RuntimeError, linked.error());
            Py_RETURN_NONE;
        },
        nullptr);
}

PyObject* transaction_sign(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(
        [&]() -> PyObject* {
            static const char* const names[] = {"key"};
            PyObject* key;
            if (!bind_args(Params{"Transaction.sign", names, 1}, args, nargs, kwnames, &key)) return nullptr;
            if (!is_private_key(key)) {
                raise_not_instance(key, "PrivateKey", "key");
                return nullptr;
            }
            SharedBorrow borrow(instance<Transaction>(self)->borrow);
            if (!borrow) return nullptr;
            SharedBorrow key_borrow(private_key_borrow(key));
            if (!key_borrow) return nullptr;
            auto signed_tx = instance<Transaction>(self)->value.sign(private_key_value(key));
            if (!signed_tx) return raise(PyExc_ValueError, signed_tx.error());
            PyTypeObject* type = signed_transaction_slot().get();
            return type ? make_instance(type, std::move(*signed_tx)) : nullptr;
        },
        nullptr);
}

PyObject* transaction_to_dict(PyObject* self, PyObject*) {
    return guard(
        [&]() -> PyObject* {
            SharedBorrow borrow(instance<Transaction>(self)->borrow);
            if (!borrow) return nullptr;
            const Transaction& tx = instance<Transaction>(self)->value;
            // Everything but the extensions maps straight from the record; the
            // extensions are pairs, which become tuples.
            JsonValue record = tx.to_record();
            Ref dict(json_to_py(record));
            if (!dict) return nullptr;
            Ref extensions(extensions_list<true>(tx));
            if (!extensions || PyDict_SetItemString(dict.get(), "transaction_extensions", extensions.get()) < 0)
                return nullptr;
            return dict.release();
        },
        nullptr);
}

PyObject* transaction_bytes(PyObject* self, PyObject*) {
    SharedBorrow borrow(instance<Transaction>(self)->borrow);
    if (!borrow) return nullptr;
    return bin_of(instance<Transaction>(self)->value);
}


PyObject* transaction_repr(PyObject* self) {
    return guard(
        [&]() -> PyObject* {
            SharedBorrow borrow(instance<Transaction>(self)->borrow);
            if (!borrow) return nullptr;
            return new_str("<tovi.Transaction: " + actions_debug(instance<Transaction>(self)->value.actions) + ">");
        },
        nullptr);
}

PyGetSetDef transaction_getset[] = {
    {"expiration", transaction_expiration, nullptr, nullptr, nullptr},
    {"ref_block_num", transaction_int<0>, nullptr, nullptr, nullptr},
    {"ref_block_prefix", transaction_int<1>, nullptr, nullptr, nullptr},
    {"max_net_usage_words", transaction_int<2>, nullptr, nullptr, nullptr},
    {"max_cpu_usage_ms", transaction_int<3>, nullptr, nullptr, nullptr},
    {"delay_sec", transaction_int<4>, nullptr, nullptr, nullptr},
    {"context_free_actions", transaction_actions<true>, nullptr, nullptr, nullptr},
    {"actions", transaction_actions<false>, nullptr, nullptr, nullptr},
    {"transaction_extensions", transaction_extensions, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef transaction_methods[] = {
    {"link", as_method(transaction_link), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("link($self, client)\n--\n\n")},
    {"sign", as_method(transaction_sign), METH_FASTCALL | METH_KEYWORDS,
     PyDoc_STR("sign($self, key)\n--\n\n")},
    {"to_dict", transaction_to_dict, METH_NOARGS, PyDoc_STR("to_dict($self)\n--\n\n")},
    {"__bytes__", transaction_bytes, METH_NOARGS, PyDoc_STR("__bytes__($self)\n--\n\n")},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot transaction_slots[] = {
    {Py_tp_doc, const_cast<char*>("Transaction(tx)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(transaction_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<Transaction>)},
    {Py_tp_str, reinterpret_cast<void*>(transaction_repr)},
    {Py_tp_repr, reinterpret_cast<void*>(transaction_repr)},
    {Py_tp_methods, transaction_methods},
    {Py_tp_getset, transaction_getset},
    {0, nullptr},
};

PyType_Spec transaction_spec = {"tovi.chain.Transaction", sizeof(PyTransaction), 0, class_flags, transaction_slots};

// ---- SignedTransaction

PyObject* signed_to_dict(PyObject* self, PyObject*) {
    return guard(
        [&]() -> PyObject* {
            SharedBorrow borrow(instance<SignedTransaction>(self)->borrow);
            if (!borrow) return nullptr;
            return json_to_py(instance<SignedTransaction>(self)->value.to_json());
        },
        nullptr);
}

PyObject* signed_send(PyObject* self, PyObject*) {
    return guard(
        [&]() -> PyObject* {
            SharedBorrow borrow(instance<SignedTransaction>(self)->borrow);
            if (!borrow) return nullptr;
            if (!ensure_stack_for_json()) return nullptr;
            auto answer = tovi::send(instance<SignedTransaction>(self)->value);
            if (!answer) return raise(PyExc_RuntimeError, answer.error());
            return json_to_py(*answer);
        },
        nullptr);
}

PyObject* signed_repr(PyObject* self) {
    return guard(
        [&]() -> PyObject* {
            SharedBorrow borrow(instance<SignedTransaction>(self)->borrow);
            if (!borrow) return nullptr;
            return new_str("<tovi.SignedTransaction: " + instance<SignedTransaction>(self)->value.transaction.debug_string() +
                           ">");
        },
        nullptr);
}

PyMethodDef signed_methods[] = {
    {"to_dict", signed_to_dict, METH_NOARGS, PyDoc_STR("to_dict($self)\n--\n\n")},
    {"send", signed_send, METH_NOARGS, PyDoc_STR("send($self)\n--\n\n")},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot signed_slots[] = {
    {Py_tp_doc, const_cast<char*>("")},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<SignedTransaction>)},
    {Py_tp_str, reinterpret_cast<void*>(signed_repr)},
    {Py_tp_repr, reinterpret_cast<void*>(signed_repr)},
    {Py_tp_methods, signed_methods},
    {0, nullptr},
};

PyType_Spec signed_spec = {"tovi.chain.SignedTransaction", sizeof(PySignedTransaction), 0,
                           class_flags | Py_TPFLAGS_DISALLOW_INSTANTIATION, signed_slots};

TypeSlot& permission_level_slot() {
    static TypeSlot slot(&permission_level_spec);
    return slot;
}

TypeSlot& action_slot() {
    static TypeSlot slot(&action_spec);
    return slot;
}

TypeSlot& transaction_slot() {
    static TypeSlot slot(&transaction_spec);
    return slot;
}

TypeSlot& signed_transaction_slot() {
    static TypeSlot slot(&signed_spec);
    return slot;
}

}  // namespace

int exec_chain(PyObject* module) {
    if (add_class(module, permission_level_slot()) < 0) return -1;
    if (add_class(module, action_slot()) < 0) return -1;
    Ref module_name(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    Ref function(PyCFunction_NewEx(&push_action_def, nullptr, module_name.get()));
    if (!function || PyModule_AddObjectRef(module, "push_action", function.get()) < 0) return -1;
    if (add_class(module, transaction_slot()) < 0) return -1;
    return add_class(module, signed_transaction_slot());
}

}  // namespace tovi::py
