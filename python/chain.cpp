// The submodule tovi.chain: PermissionLevel, Action, push_action, Transaction and
// SignedTransaction.
#include "convert.hpp"
#include "module.hpp"
#include "support/stack.hpp"
#include "tovi/abi/registry.hpp"
#include "tovi/chain/flow.hpp"

namespace tovi::py {
namespace {

// Parses a name argument; ValueError with the name error otherwise.
bool parse_name(std::string_view text, Name& out) {
    auto name = Name::make(text);
    if (!name) {
        raise_error(Op::Any, name.error());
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

bool is_str_pair(PyObject* obj) {
    return PyTuple_Check(obj) && PyTuple_GET_SIZE(obj) == 2 && PyUnicode_Check(PyTuple_GET_ITEM(obj, 0)) &&
           PyUnicode_Check(PyTuple_GET_ITEM(obj, 1));
}

bool parse_name_object(PyObject* text_obj, Name& out) {
    std::string_view text;
    return str_view(text_obj, text) && parse_name(text, out);
}

// A PermissionLevel object or a tuple of two str; ValueError otherwise.
bool permission_level_from_py(PyObject* other, PermissionLevel& out) {
    As<PermissionLevel> level(other);
    if (level.instance()) {
        if (!level) return false;
        out = *level;
        return true;
    }
    if (is_str_pair(other))
        return parse_name_object(PyTuple_GET_ITEM(other, 0), out.actor) &&
               parse_name_object(PyTuple_GET_ITEM(other, 1), out.permission);
    Ref text(PyObject_Str(other));
    if (!text) return false;
    Ref type_text(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(other))));
    if (!type_text) return false;
    raise_own(Op::Any, Failure::NotPermissionLevel, text.get(), type_text.get());
    return false;
}

PyObject* make_permission_level(std::string_view actor, std::string_view permission) {
    PermissionLevel level;
    if (!parse_name(actor, level.actor) || !parse_name(permission, level.permission)) return nullptr;
    return make<PermissionLevel>(level);
}

PyObject* permission_level_from_object(PyObject* other) {
    PermissionLevel level;
    if (!permission_level_from_py(other, level)) return nullptr;
    return make<PermissionLevel>(level);
}

std::string permission_level_text(const PermissionLevel& level) { return level.to_string(); }

int permission_level_equals(const PermissionLevel& mine, PyObject* other) {
    if (is_str_pair(other))
        return name_equals(mine.actor, PyTuple_GET_ITEM(other, 0)) &&
               name_equals(mine.permission, PyTuple_GET_ITEM(other, 1));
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
    As<PermissionLevel> theirs(other);
    if (!theirs.instance()) return 0;
    if (!theirs) return -1;
    return mine == *theirs;
}

const ClassDef<PermissionLevel,
               constructor<"PermissionLevel(actor, permission)", &make_permission_level>,
               static_method<"from_py(other)", &permission_level_from_object>,
               method<"__bytes__($self)", &binary<PermissionLevel>>,
               getter<"actor", &PermissionLevel::actor>,
               getter<"permission", &PermissionLevel::permission>,
               str_slot<&permission_level_text>,
               tagged_repr<&permission_level_text>,
               equality<&permission_level_equals>>
    permission_level_class{"tovi.chain.PermissionLevel"};

// ---- Action

PyObject* make_action(std::string_view account, std::string_view name, PyObject* authorization, PyObject* data,
                      const ABI* abi) {
    Action action;
    PermissionLevel single;
    // A list can never be a single level: skip the attempt (and its message, which
    // would render the whole list only to be dropped).
    if (!PyList_Check(authorization) && permission_level_from_py(authorization, single)) {
        action.authorization.push_back(single);
    } else {
        PyErr_Clear();
        if (!PyList_Check(authorization)) return raise_own(Op::Any, Failure::NotAuthorization);
        for (Py_ssize_t i = 0; i < PyList_Size(authorization); ++i) {
            Ref item(PyList_GetItemRef(authorization, i));
            if (!item) return nullptr;
            PermissionLevel level;
            if (!permission_level_from_py(item.get(), level)) return nullptr;
            action.authorization.push_back(level);
        }
    }

    if (PyBytes_Check(data)) {
        if (!parse_name(account, action.account) || !parse_name(name, action.name)) return nullptr;
        action.data = Bytes(std::span(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(data)),
                                      static_cast<std::size_t>(PyBytes_GET_SIZE(data))));
        return make<Action>(std::move(action));
    }
    JsonValue args;
    if (!py_to_json_or_raise(data, args)) return nullptr;
    if (!parse_name(account, action.account) || !parse_name(name, action.name)) return nullptr;
    auto packed = abi ? Action::with_data_abi(std::move(action), args, *abi) : Action::with_data(std::move(action), args);
    if (!packed) return raise_error(Op::Any, packed.error());
    return make<Action>(std::move(*packed));
}

Result<JsonValue, ABIError> action_decoded(const Action& a) { return a.to_json(); }
Result<JsonValue, ABIError> action_decode_data(const Action& a) { return a.decode_data(); }
Result<JsonValue, ABIError> action_decode_data_with_abi(const Action& a, const ABI& abi) {
    return a.decode_data_with_abi(abi);
}
JsonValue action_to_dict(const Action& a) { return a.to_record(); }

std::string action_repr(const Action& a) {
    return "<tovi.Action: " + a.account.to_string() + "::" + a.name.to_string() + "(...) " +
           permission_levels_debug(a.authorization) + ">";
}

int action_equals(const Action& mine, PyObject* other) {
    if (PyDict_Check(other)) {
        PyObject* data = nullptr;
        if (PyDict_GetItemStringRef(other, "data", &data) < 0) return -1;
        Ref data_ref(data);
        Ref mine_dict;
        if (data != nullptr && PyUnicode_Check(data)) {
            mine_dict = Ref(to_py(mine.to_record()));
        } else {
            auto decoded = mine.to_json();
            if (!decoded) return 0;  // undecodable data: not equal
            mine_dict = Ref(to_py(*decoded));
        }
        if (!mine_dict) return -1;
        return PyObject_RichCompareBool(mine_dict.get(), other, Py_EQ);
    }
    As<Action> theirs(other);
    if (!theirs.instance()) return 0;
    if (!theirs) return -1;
    return mine == *theirs;
}

const ClassDef<Action,
               constructor<"Action(account, name, authorization, data, *, abi=None)", &make_action>,
               getter<"account", &Action::account>,
               getter<"name", &Action::name>,
               getter<"authorization", &Action::authorization>,
               getter<"data", &Action::data>,
               method<"decoded($self)", &action_decoded>,
               method<"decode_data($self)", &action_decode_data>,
               method<"decode_data_with_abi($self, abi)", &action_decode_data_with_abi>,
               method<"to_dict($self)", &action_to_dict>,
               method<"__bytes__($self)", &binary<Action>>,
               str_slot<&action_repr>,
               repr_slot<&action_repr>,
               equality<&action_equals>>
    action_class{"tovi.chain.Action"};

// ---- push_action

PyObject* push_action(const ClientHandle& client, std::string_view actor_text, const PrivateKey& key,
                      std::string_view contract_text, std::string_view action_text, PyObject* args, const ABI* abi) {
    JsonValue args_json;
    if (!py_to_json_or_raise(args, args_json)) return nullptr;
    Name actor, contract, action;
    if (!parse_name(actor_text, actor) || !parse_name(contract_text, contract) || !parse_name(action_text, action))
        return nullptr;
    if (!ensure_stack_for_json()) return nullptr;
    // A contract that does not ship with tovi: its ABI comes from the node (through the
    // client's cache). When that fails, the action cannot be packed: the error is the
    // registry's, with the reason the node gave as a note.
    std::shared_ptr<const ABI> fetched;
    std::optional<FetchABIError> fetch_failure;
    if (abi == nullptr && !tovi::get_abi(contract_text)) {
        if (auto f = fetch_abi(*client, client->abi_cache(), contract); f)
            fetched = std::move(*f);
        else
            fetch_failure.emplace(std::move(f.error()));
    }
    auto pushed = tovi::push_action(client, actor, key, contract, action, args_json, {}, abi ? abi : fetched.get());
    if (!pushed) {
        raise_error(Op::Any, pushed.error());
        if (fetch_failure) add_note(full_error_message(*fetch_failure));
        return nullptr;
    }
    Py_RETURN_NONE;
}

using push_action_function = function<"push_action(client, actor, signing_key, contract, action, args, *, abi=None)", &push_action>;

// ---- Transaction

PyObject* make_transaction(PyObject* tx) {
    JsonValue json;
    if (!py_to_json_or_raise(tx, json)) return nullptr;
    auto made = Transaction::from_json(json);
    if (!made) return raise_error(Op::Any, made.error());
    return make<Transaction>(std::move(*made));
}

// A list of (type, data) tuples; data as bytes or as hex text.
template <bool Hex>
PyObject* extensions_list(const Transaction& tx) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(tx.transaction_extensions.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < tx.transaction_extensions.size(); ++i) {
        const auto& e = tx.transaction_extensions[i];
        PyObject* item = Py_BuildValue("(HN)", e.type, Hex ? new_str(e.data.to_hex()) : to_py(e.data));
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// The only change of an object of this module: the transaction is borrowed
// exclusively for the whole request.
PyObject* transaction_link(Transaction& tx, const ClientHandle& client) {
    if (!ensure_stack_for_json()) return nullptr;
    auto linked = tovi::link(tx, client);
    if (!linked) return raise_error(Op::TransactionLink, linked.error());
    Py_RETURN_NONE;
}

Result<SignedTransaction, TransactionError> transaction_sign(const Transaction& tx, const PrivateKey& key) {
    return tx.sign(key);
}

PyObject* transaction_to_dict(const Transaction& tx) {
    // Everything but the extensions maps straight from the record; the extensions are
    // pairs, which become tuples.
    Ref dict(to_py(tx.to_record()));
    if (!dict) return nullptr;
    Ref extensions(extensions_list<true>(tx));
    if (!extensions || PyDict_SetItemString(dict.get(), "transaction_extensions", extensions.get()) < 0) return nullptr;
    return dict.release();
}

std::string transaction_repr(const Transaction& tx) { return "<tovi.Transaction: " + actions_debug(tx.actions) + ">"; }

const ClassDef<Transaction,
               constructor<"Transaction(tx)", &make_transaction>,
               getter<"expiration", &Transaction::expiration>,
               getter<"ref_block_num", &Transaction::ref_block_num>,
               getter<"ref_block_prefix", &Transaction::ref_block_prefix>,
               getter<"max_net_usage_words", &Transaction::max_net_usage_words>,
               getter<"max_cpu_usage_ms", &Transaction::max_cpu_usage_ms>,
               getter<"delay_sec", &Transaction::delay_sec>,
               getter<"context_free_actions", &Transaction::context_free_actions>,
               getter<"actions", &Transaction::actions>,
               getter<"transaction_extensions", &extensions_list<false>>,
               method<"link($self, client)", &transaction_link>,
               method<"sign($self, key)", &transaction_sign>,
               method<"to_dict($self)", &transaction_to_dict>,
               method<"__bytes__($self)", &binary<Transaction>>,
               str_slot<&transaction_repr>,
               repr_slot<&transaction_repr>>
    transaction_class{"tovi.chain.Transaction"};

// ---- SignedTransaction

JsonValue signed_to_dict(const SignedTransaction& tx) { return tx.to_json(); }

PyObject* signed_send(const SignedTransaction& tx) {
    if (!ensure_stack_for_json()) return nullptr;
    auto answer = tovi::send(tx);
    if (!answer) return raise_error(Op::SignedTransactionSend, answer.error());
    return to_py(*answer);
}

std::string signed_repr(const SignedTransaction& tx) {
    return "<tovi.SignedTransaction: " + tx.transaction.debug_string() + ">";
}

const ClassDef<SignedTransaction,
               method<"to_dict($self)", &signed_to_dict>,
               method<"send($self)", &signed_send>,
               str_slot<&signed_repr>,
               repr_slot<&signed_repr>>
    signed_transaction_class{"tovi.chain.SignedTransaction"};

}  // namespace

TypeSlot& Class<PermissionLevel>::slot() {
    static TypeSlot slot(permission_level_class.spec());
    return slot;
}

TypeSlot& Class<Action>::slot() {
    static TypeSlot slot(action_class.spec());
    return slot;
}

TypeSlot& Class<Transaction>::slot() {
    static TypeSlot slot(transaction_class.spec());
    return slot;
}

TypeSlot& Class<SignedTransaction>::slot() {
    static TypeSlot slot(signed_transaction_class.spec());
    return slot;
}

int exec_chain(PyObject* module) {
    if (add_class<PermissionLevel>(module) < 0) return -1;
    if (add_class<Action>(module) < 0) return -1;
    if (add_function(module, push_action_function::def()) < 0) return -1;
    if (add_class<Transaction>(module) < 0) return -1;
    return add_class<SignedTransaction>(module);
}

}  // namespace tovi::py
