// The submodule tovi.chain: PermissionLevel, Action, push_action, Transaction and
// SignedTransaction.
#include <charconv>
#include <optional>

#include "codec/codec.hpp"
#include "codec/keys.hpp"
#include "convert.hpp"
#include "module.hpp"
#include "support/detach.hpp"
#include "tovi/abi/registry.hpp"
#include "tovi/abi/serializer.hpp"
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

// The text of the exception being raised, which is cleared; empty when it has none.
std::string take_exception_text() {
    Ref exc(PyErr_GetRaisedException());
    if (!exc) return {};
    Ref text(PyObject_Str(exc.get()));
    std::string_view view;
    if (!text || !str_view(text.get(), view)) {
        PyErr_Clear();
        return {};
    }
    return std::string(view);
}

// Where in the packed value the failure of `e` lies: the path its ABI error carries.
std::string_view failing_path(const Error& e) {
    for (const Error* at = &e; at != nullptr; at = at->cause())
        if (const auto* abi_error = dynamic_cast<const ABIError*>(at)) return abi_error->path;
    return {};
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

// Whether `obj` is a dict of exactly "actor" and "permission", both str; sets them.
bool actor_permission_dict(PyObject* obj, PyObject*& actor, PyObject*& permission) {
    if (!PyDict_Check(obj) || PyDict_Size(obj) != 2) return false;
    actor = PyDict_GetItemString(obj, "actor");  // borrowed: the dict holds them
    permission = PyDict_GetItemString(obj, "permission");
    return actor != nullptr && permission != nullptr && PyUnicode_Check(actor) && PyUnicode_Check(permission);
}

// A PermissionLevel object, "actor@permission", a tuple (actor, permission) or a dict
// {"actor", "permission"}: every form the module writes a level in. ValueError otherwise.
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
    PyObject *actor = nullptr, *permission = nullptr;
    if (actor_permission_dict(other, actor, permission))
        return parse_name_object(actor, out.actor) && parse_name_object(permission, out.permission);
    std::string_view text;
    if (PyUnicode_Check(other) && str_view(other, text)) {
        const std::size_t at = text.find('@');
        if (at != std::string_view::npos && text.find('@', at + 1) == std::string_view::npos)
            return parse_name(text.substr(0, at), out.actor) && parse_name(text.substr(at + 1), out.permission);
    }
    PyErr_Clear();
    Ref shown(PyObject_Str(other));
    if (!shown) return false;
    Ref type_text(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(other))));
    if (!type_text) return false;
    raise_own(Op::Any, Failure::NotPermissionLevel, shown.get(), type_text.get());
    return false;
}

// An authorization: one level in any form, or a list of them.
bool authorization_from_py(PyObject* authorization, std::vector<PermissionLevel>& out) {
    PermissionLevel single;
    // A list can never be a single level: skip the attempt (and its message, which
    // would render the whole list only to be dropped).
    if (!PyList_Check(authorization) && permission_level_from_py(authorization, single)) {
        out.push_back(single);
        return true;
    }
    if (!PyList_Check(authorization)) {
        // The fixed message drops why the value is no level: that goes in a note.
        const std::string cause = take_exception_text();
        raise_own(Op::Any, Failure::NotAuthorization);
        if (!cause.empty()) add_note("authorization: " + cause);
        return false;
    }
    for (Py_ssize_t i = 0; i < PyList_Size(authorization); ++i) {
        Ref item(PyList_GetItemRef(authorization, i));
        if (!item) return false;
        PermissionLevel level;
        if (!permission_level_from_py(item.get(), level)) {
            add_note("at authorization[" + std::to_string(i) + "]");
            return false;
        }
        out.push_back(level);
    }
    return true;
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

// The hash of the tuple (actor, permission) of its texts, which it equals.
Py_hash_t permission_level_hash(const PermissionLevel& level) {
    Ref pair(Py_BuildValue("(NN)", to_py(level.actor), to_py(level.permission)));
    const Py_hash_t h = pair ? PyObject_Hash(pair.get()) : -1;
    if (h == -1) {
        PyErr_Clear();
        return static_cast<Py_hash_t>((level.actor.value() ^ level.permission.value()) >> 1);
    }
    return h;
}

const ClassDef<PermissionLevel,
               constructor<"tovi.chain.PermissionLevel", &make_permission_level>,
               static_method<"tovi.chain.PermissionLevel.from_py", &permission_level_from_object>,
               method<"tovi.chain.PermissionLevel.__bytes__", &binary<PermissionLevel>>,
               pickling<&reduce_permission_level>,
               getter<"tovi.chain.PermissionLevel.actor", &PermissionLevel::actor>,
               getter<"tovi.chain.PermissionLevel.permission", &PermissionLevel::permission>,
               str_slot<&PermissionLevel::to_string>,
               tagged_repr<&PermissionLevel::to_string>,
               equality<&permission_level_equals>,
               hash_slot<&permission_level_hash>>
    permission_level_class{"tovi.chain.PermissionLevel"};

// ---- Action

PyObject* make_action(std::string_view account, std::string_view name, PyObject* authorization, PyObject* data,
                      const ABI* abi, std::optional<bool> strict_arg) {
    Action action;
    const bool strict = codec::strict_or_default(strict_arg);
    if (!authorization_from_py(authorization, action.authorization)) return nullptr;

    if (PyBytes_Check(data)) {
        if (!parse_name(account, action.account) || !parse_name(name, action.name)) return nullptr;
        action.data = Bytes(std::span(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(data)),
                                      static_cast<std::size_t>(PyBytes_GET_SIZE(data))));
        return make<Action>(std::move(action));
    }
    auto account_name = Name::make(account);
    auto action_name = Name::make(name);
    const ABI* packing = !account_name || !action_name ? nullptr : abi ? abi : registered_abi(*account_name);
    if (packing == nullptr) {
        // Nothing to pack with: the data must still convert, then the names or the
        // registry give the error.
        JsonValue args;
        if (!py_to_json_or_raise(data, args)) return nullptr;
        if (!parse_name(account, action.account) || !parse_name(name, action.name)) return nullptr;
        auto packed = Action::with_data(std::move(action), args, strict);
        if (!packed) return raise_error(Op::Any, packed.error());
        return make<Action>(std::move(*packed));
    }
    action.account = *account_name;
    action.name = *action_name;
    // Name::make takes only a name's own text, so `name` is what writing the name out
    // would give.
    auto packed = codec::encode(*packing, packing->action_data_type(action.name, name), data, action.data, strict);
    if (packed) return make<Action>(std::move(action));
    if (packed.error().kind == ABIError::Kind::SourceError) return nullptr;
    raise_error(Op::Any, ActionError::wrap(ActionError::Kind::ABI, packed.error()));
    add_path_note("data", packed.error().path);
    return nullptr;
}

// The arguments decoded into Python objects with `abi`, or with the ABI registered for
// the account. SourceError: a Python exception is set.
Result<PyObject*, ABIError> arguments(const Action& a, const ABI* abi) {
    if (abi == nullptr && (abi = registered_abi(a.account)) == nullptr) {
        char account[13];
        auto found = get_abi(std::string_view(account, a.account.write_text(account)));
        if (!found) return std::unexpected(std::move(found.error()));
        abi = found->get();  // registered meanwhile: kept by the registry
    }
    char name_text[13];
    return codec::decode(*abi, abi->action_data_type(a.name, std::string_view(name_text, a.name.write_text(name_text))),
                         a.data.span(), false);
}

PyObject* raised(const Result<PyObject*, ABIError>& r) {
    if (r) return *r;
    if (r.error().kind == ABIError::Kind::SourceError) return nullptr;
    return raise_error(Op::Any, r.error());
}

// The decoded form: the record with the arguments decoded.
Result<PyObject*, ABIError> decoded(const Action& a) {
    auto data = arguments(a, nullptr);
    if (!data) return data;
    const Ref data_ref(*data);
    JsonValue record = a.to_record();
    record.as_object().find("data")->as_string().clear();
    Ref dict(json_to_py(record));
    if (!dict || PyDict_SetItemString(dict.get(), "data", *data) < 0) return std::unexpected(ABIError::source_error());
    return dict.release();
}

PyObject* action_decoded(const Action& a) {
    return raised(decoded(a));
}

PyObject* action_decode_data(const Action& a) {
    return raised(arguments(a, nullptr));
}

PyObject* action_decode_data_with_abi(const Action& a, const ABI& abi) {
    return raised(arguments(a, &abi));
}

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
            auto mine_decoded = decoded(mine);
            if (!mine_decoded && mine_decoded.error().kind != ABIError::Kind::SourceError) return 0;  // undecodable: not equal
            if (mine_decoded) mine_dict = Ref(*mine_decoded);
        }
        if (!mine_dict) return -1;
        return PyObject_RichCompareBool(mine_dict.get(), other, Py_EQ);
    }
    As<Action> theirs(other);
    if (!theirs.instance()) return 0;
    if (!theirs) return -1;
    return mine == *theirs;
}

// The binary form read back; every byte must belong to the action.
template <class T>
PyObject* from_binary(BytesLike data) {
    ByteStream in(data.data);
    auto value = T::from_bin(in);
    if (!value) return raise_error(Op::Any, value.error());
    if (in.remaining() != 0) return raise_error(Op::Any, leftover_error(in.remaining(), Class<T>::name));
    return make<T>(std::move(*value));
}

const ClassDef<Action,
               constructor<"tovi.chain.Action", &make_action>,
               static_method<"tovi.chain.Action.from_bytes", &from_binary<Action>>,
               getter<"tovi.chain.Action.account", &Action::account>,
               getter<"tovi.chain.Action.name", &Action::name>,
               getter<"tovi.chain.Action.authorization", &Action::authorization>,
               getter<"tovi.chain.Action.data", &Action::data>,
               method<"tovi.chain.Action.decoded", &action_decoded>,
               method<"tovi.chain.Action.decode_data", &action_decode_data>,
               method<"tovi.chain.Action.decode_data_with_abi", &action_decode_data_with_abi>,
               method<"tovi.chain.Action.to_dict", &Action::to_record>,
               method<"tovi.chain.Action.__bytes__", &binary<Action>>,
               pickling<&reduce_action>,
               str_slot<&action_repr>,
               repr_slot<&action_repr>,
               equality<&action_equals>>
    action_class{"tovi.chain.Action"};

// ---- push_action

// Signing keys: one PrivateKey, or a list or tuple of them (copied: keys never change).
bool keys_from_py(PyObject* obj, std::vector<PrivateKey>& keys) {
    auto take = [&](PyObject* item) {
        As<PrivateKey> key(item);
        if (!key.instance()) {
            raise_not_instance(item, "PrivateKey");
            return false;
        }
        if (!key) return false;
        keys.push_back(*key);
        return true;
    };
    if (!PyList_CheckExact(obj) && !PyTuple_CheckExact(obj)) return take(obj);
    Ref items(PySequence_Tuple(obj));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i)
        if (!take(PyTuple_GET_ITEM(items.get(), i))) return false;
    return true;
}

std::vector<const PrivateKey*> pointers(const std::vector<PrivateKey>& keys) {
    std::vector<const PrivateKey*> out;
    out.reserve(keys.size());
    for (const PrivateKey& k : keys) out.push_back(&k);
    return out;
}

}  // namespace

// The ID of a transaction that was sent, on the exception being raised for its failure:
// whatever became of it can still be looked up (wait_for).
void attach_transaction_id(const TransactionError& e) {
    if (e.transaction_id.empty() || !PyErr_Occurred()) return;
    Ref exc(PyErr_GetRaisedException());
    Ref id(new_str(e.transaction_id));
    if (id) PyObject_SetAttrString(exc.get(), "transaction_id", id.get());
    PyErr_Clear();
    PyErr_SetRaisedException(exc.release());
}

bool read_push_arguments(std::string_view actor_text, PyObject* signing_keys, std::string_view contract_text,
                         std::string_view action_text, PyObject* args, const ABI* abi,
                         std::string_view permission_text, PyObject* authorization, std::optional<bool> strict,
                         PushArguments& out) {
    if (!keys_from_py(signing_keys, out.keys)) {
        add_note("while processing 'signing_key'");
        return false;
    }
    if (!py_to_json_or_raise(args, out.args)) return false;
    if (!parse_name(actor_text, out.actor) || !parse_name(contract_text, out.contract) ||
        !parse_name(action_text, out.action))
        return false;
    out.options.strict = codec::strict_or_default(strict);
    if (!parse_name(permission_text, out.options.permission)) return false;
    if (authorization != Py_None && !authorization_from_py(authorization, out.options.authorization)) return false;
    out.options.abi = abi;
    // A contract that does not ship with tovi: its ABI comes from the node.
    out.needs_abi = abi == nullptr && !tovi::get_abi(contract_text);
    return true;
}

PyObject* raise_push_failure(const TransactionError& e, const FetchABIError* fetch_failure) {
    raise_error(Op::Any, e);
    if (fetch_failure != nullptr) add_note(full_error_message(*fetch_failure));
    add_path_note("args", failing_path(e));
    attach_transaction_id(e);
    return nullptr;
}

namespace {

PyObject* push_action(const ClientHandle& client, std::string_view actor_text, PyObject* signing_keys,
                      std::string_view contract_text, std::string_view action_text, PyObject* args, const ABI* abi,
                      std::string_view permission_text, PyObject* authorization, std::optional<bool> strict) {
    PushArguments pa;
    if (!read_push_arguments(actor_text, signing_keys, contract_text, action_text, args, abi, permission_text,
                             authorization, strict, pa))
        return nullptr;
    // When the ABI cannot be fetched, the action cannot be packed: the error is the
    // registry's, with the reason the node gave as a note.
    std::shared_ptr<const ABI> fetched;
    std::optional<FetchABIError> fetch_failure;
    if (pa.needs_abi) {
        auto f = detached([&](AbortCheck abort) {
            return fetch_abi(*client, client->abi_cache(), pa.contract, false, abort);
        });
        if (f) {
            fetched = std::move(*f);
        } else if (f.error().http && f.error().http->aborted()) {
            return raise_error(Op::Any, *f.error().http);  // the signal handler's exception stands
        } else {
            fetch_failure.emplace(std::move(f.error()));
        }
    }
    if (fetched) pa.options.abi = fetched.get();
    const std::vector<const PrivateKey*> keys = pointers(pa.keys);
    auto pushed = detached([&](AbortCheck abort) {
        return tovi::push_action(client, pa.actor, keys, pa.contract, pa.action, pa.args, abort, pa.options);
    });
    if (!pushed) return raise_push_failure(pushed.error(), fetch_failure ? &*fetch_failure : nullptr);
    return to_py(*pushed);
}

// ---- wait_for

}  // namespace

bool read_wait_options(std::string_view until, std::optional<double> timeout, WaitOptions& options) {
    if (until == "executed") {
        options.until = FinalState::Executed;
    } else if (until != "irreversible") {
        Ref text(new_str(until));
        if (text) raise_own(Op::Any, Failure::BadFinalState, text.get());
        return false;
    }
    if (timeout) {
        // The same rule as the client's limits.
        ClientOptions limits;
        limits.timeout = timeout;
        if (auto checked = APIClient::with_options("", limits); !checked) {
            raise_error(Op::Any, checked.error());
            return false;
        }
    }
    options.timeout = timeout;
    return true;
}

namespace {

PyObject* wait_for(const ClientHandle& client, std::string_view transaction_id, std::string_view until,
                   std::optional<double> timeout) {
    WaitOptions options;
    if (!read_wait_options(until, timeout, options)) return nullptr;
    auto status = detached([&](AbortCheck abort) { return tovi::wait_for(*client, transaction_id, options, abort); });
    if (!status) return raise_error(Op::Any, status.error());
    return to_py(*status);
}

using wait_for_function = function<"tovi.chain.wait_for", &wait_for>;

using push_action_function = function<"tovi.chain.push_action", &push_action>;

// ---- Transaction

// The arguments of one action of a transaction dict packed straight from Python data,
// as the hex text the transaction reader takes for data (a new reference); null without
// an exception when the direct path does not take them. The reader would pack them from
// their JSON value with the ABI registered under the account's text: the same ABI, so
// the same bytes. When the ABI refuses them, null with `refused` set: the data has been
// walked, and is not walked again.
PyObject* packed_action_data(PyObject* action, std::optional<ABIError>& refused) {
    if (!PyDict_CheckExact(action)) return nullptr;
    PyObject *account = nullptr, *name = nullptr, *data = nullptr;
    if (PyDict_GetItemStringRef(action, "account", &account) < 0 || PyDict_GetItemStringRef(action, "name", &name) < 0 ||
        PyDict_GetItemStringRef(action, "data", &data) < 0) {
        Py_XDECREF(account);
        Py_XDECREF(name);
        PyErr_Clear();
        return nullptr;
    }
    const Ref account_ref(account), name_ref(name), data_ref(data);
    std::string_view account_text, name_text;
    if (account == nullptr || name == nullptr || data == nullptr || !PyUnicode_CheckExact(account) ||
        !PyUnicode_CheckExact(name) || PyUnicode_Check(data) || !str_view(account, account_text) ||
        !str_view(name, name_text)) {
        PyErr_Clear();
        return nullptr;
    }
    auto account_name = Name::make(account_text);
    if (!account_name || account_name->to_string() != account_text) return nullptr;
    const ABI* abi = registered_abi(*account_name);
    Bytes out;
    if (abi == nullptr) return nullptr;
    auto action_name = Name::make(name_text);
    const std::string_view type = action_name ? abi->action_data_type(*action_name, name_text) : name_text;
    if (auto packed = codec::encode(*abi, type, data, out); !packed) {
        // A value that does not convert is left to the reader, which converts the whole
        // transaction first and reports that.
        if (packed.error().kind == ABIError::Kind::SourceError) PyErr_Clear();
        else refused = std::move(packed.error());
        return nullptr;
    }
    PyObject* hex = new_str(out.to_hex());
    if (hex == nullptr) PyErr_Clear();
    return hex;
}

// Where the data of an action of a transaction dict was refused while it was packed.
struct RefusedData {
    std::string list;  // "actions" or "context_free_actions"
    std::size_t index = 0;
    ABIError error;
};

// `tx` with the data of its actions packed where the direct path takes them (a new
// reference to a copy), or `tx` itself. Data given as hex reads as the same bytes, and
// everything else is as it was, so the transaction reader gives the same transaction
// or the same error. The first data the ABI refuses, in the dict's order, is kept in
// `refused` and given to the reader as empty data: the reader then finds any fault that
// comes before it, and the data is walked once.
Ref with_packed_actions(PyObject* tx, std::optional<RefusedData>& refused) {
    Ref result = Ref::borrow(tx);
    if (!codec::active() || !PyDict_CheckExact(tx)) return result;
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *list = nullptr;
    while (!refused && PyDict_Next(tx, &pos, &key, &list)) {
        std::string_view key_text;
        if (!PyUnicode_CheckExact(key) || !str_view(key, key_text)) {
            PyErr_Clear();
            continue;
        }
        if ((key_text != "actions" && key_text != "context_free_actions") || !PyList_CheckExact(list)) continue;
        const Ref list_ref = Ref::borrow(list);
        Ref new_list;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            PyObject* action = PyList_GET_ITEM(list, i);
            std::optional<ABIError> error;
            Ref hex(packed_action_data(action, error));
            if (error) {
                refused = RefusedData{std::string(key_text), static_cast<std::size_t>(i), std::move(*error)};
                hex = Ref(PyUnicode_FromStringAndSize("", 0));
                if (!hex) {
                    PyErr_Clear();
                    refused.reset();
                    return Ref::borrow(tx);
                }
            }
            if (!hex) continue;
            Ref copy(PyDict_Copy(action));
            if (!new_list) new_list = Ref(PyList_GetSlice(list, 0, PyList_GET_SIZE(list)));
            if (!copy || !new_list || PyDict_SetItemString(copy.get(), "data", hex.get()) < 0 ||
                PyList_SetItem(new_list.get(), i, copy.release()) < 0) {
                PyErr_Clear();
                refused.reset();
                return Ref::borrow(tx);
            }
            if (refused) break;
        }
        if (!new_list) continue;
        if (result.get() == tx) result = Ref(PyDict_Copy(tx));
        if (!result || PyDict_SetItem(result.get(), key, new_list.get()) < 0) {
            PyErr_Clear();
            refused.reset();
            return Ref::borrow(tx);
        }
    }
    return result;
}

// Whether the reader's failure `found` comes before the refused data `refused`: in a
// member before its list, in an action before it, or in the same action's account,
// name or authorization, which are read before its data.
bool found_first(const JsonValue& tx, const TransactionError& found, const RefusedData& refused) {
    const std::string_view path = found.path;
    const JsonObject* members = tx.if_object();
    if (members == nullptr) return true;
    for (const auto& [key, member] : *members) {
        const bool is_found = path.starts_with(key) && (path.size() == key.size() || path[key.size()] == '[' ||
                                                        path[key.size()] == '.');
        if (key == refused.list) {
            if (!is_found) return false;
            std::size_t index = 0;
            const std::string_view rest = path.substr(key.size());
            if (rest.size() < 2 || rest[0] != '[') return true;
            std::from_chars(rest.data() + 1, rest.data() + rest.size(), index);
            return index <= refused.index;
        }
        if (is_found) return true;
    }
    return true;
}

// `tx` with the Action objects of its action lists as their record dicts (a new
// reference to a copy), or `tx` itself when it holds none.
Ref with_action_records(PyObject* tx) {
    if (!PyDict_Check(tx)) return Ref::borrow(tx);
    Ref result;
    for (const char* key : {"context_free_actions", "actions"}) {
        PyObject* list = nullptr;
        if (PyDict_GetItemStringRef(tx, key, &list) < 0) return Ref();
        const Ref list_ref(list);
        if (list == nullptr || !PyList_Check(list)) continue;
        Ref items(PySequence_List(list));
        if (!items) return Ref();
        bool changed = false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            As<Action> action(PyList_GET_ITEM(items.get(), i));
            if (!action.instance()) continue;
            if (!action) return Ref();
            PyObject* record = to_py(action->to_record());
            if (record == nullptr || PyList_SetItem(items.get(), i, record) < 0) return Ref();
            changed = true;
        }
        if (!changed) continue;
        if (!result && !(result = Ref(PyDict_Copy(tx)))) return Ref();
        if (PyDict_SetItemString(result.get(), key, items.get()) < 0) return Ref();
    }
    return result ? std::move(result) : Ref::borrow(tx);
}

PyObject* make_transaction(PyObject* tx_given) {
    const Ref tx_arg = with_action_records(tx_given);
    if (!tx_arg) return nullptr;
    std::optional<RefusedData> refused;
    const Ref tx = with_packed_actions(tx_arg.get(), refused);
    JsonValue json;
    if (!py_to_json_or_raise(tx.get(), json)) return nullptr;
    auto made = Transaction::from_json(json);
    if (refused && (made || !found_first(json, made.error(), *refused)))
        made = std::unexpected(TransactionError::in_action(
            refused->list, refused->index, ActionError::in_data(std::move(refused->error))));
    if (!made) {
        raise_error(Op::Any, made.error());
        add_path_note("", made.error().path);
        return nullptr;
    }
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
PyObject* transaction_link(Transaction& tx, const ClientHandle& client, std::uint32_t expire_in) {
    auto linked = detached([&](AbortCheck abort) { return tovi::link(tx, client, abort, expire_in); });
    if (!linked) return raise_error(Op::TransactionLink, linked.error());
    Py_RETURN_NONE;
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

// A chain ID given as 64 hex digits.
bool chain_id_from(std::string_view text, Checksum256& out) {
    auto id = Checksum256::from_hex(text);
    if (!id) {
        raise_error(Op::Any, TransactionError::invalid_chain_id(text, std::move(id.error())));
        return false;
    }
    out = *id;
    return true;
}

// Offline linking: what link takes from a node, given by the caller. The reference
// block's number and prefix are read from its ID as link reads them.
PyObject* transaction_prepare(Transaction& tx, std::string_view chain_id_text, std::string_view block_id_text,
                              PyObject* expiration) {
    Checksum256 chain_id;
    if (!chain_id_from(chain_id_text, chain_id)) return nullptr;
    auto block_id = Checksum256::from_hex(block_id_text);
    if (!block_id) return raise_error(Op::Any, TransactionError::invalid_block_id(block_id_text, std::move(block_id.error())));
    Ref expires(PyObject_CallOneArg(reinterpret_cast<PyObject*>(Class<TimePointSec>::slot().get()), expiration));
    if (!expires) {
        add_note("while processing 'expiration'");
        return nullptr;
    }
    As<TimePointSec> when(expires.get());
    if (!when) return nullptr;
    const auto& b = block_id->bytes();
    tx.ref_block_num = static_cast<std::uint16_t>(b[2] << 8 | b[3]);
    tx.ref_block_prefix = static_cast<std::uint32_t>(b[8]) | static_cast<std::uint32_t>(b[9]) << 8 |
                          static_cast<std::uint32_t>(b[10]) << 16 | static_cast<std::uint32_t>(b[11]) << 24;
    tx.expiration = *when;
    tx.chain_id = chain_id;
    Py_RETURN_NONE;
}

std::string transaction_id(const Transaction& tx) { return tx.id().to_hex(); }

PyObject* transaction_chain_id(const Transaction& tx) {
    if (!tx.chain_id) Py_RETURN_NONE;
    return new_str(tx.chain_id->to_hex());
}

PyObject* transaction_signing_digest(const Transaction& tx, std::string_view chain_id_text) {
    Checksum256 chain_id;
    if (!chain_id_from(chain_id_text, chain_id)) return nullptr;
    return to_py(Bytes(std::span<const std::uint8_t>(tx.sig_digest_for(chain_id, {}).bytes())));
}

// The keys of a *keys parameter, each a PrivateKey.
bool keys_of_tuple(PyObject* tuple, std::vector<PrivateKey>& keys) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple); ++i) {
        As<PrivateKey> key(PyTuple_GET_ITEM(tuple, i));
        if (!key.instance()) raise_not_instance(PyTuple_GET_ITEM(tuple, i), "PrivateKey");
        if (!key) {
            add_note("while processing 'keys[" + std::to_string(i) + "]'");
            return false;
        }
        keys.push_back(*key);
    }
    return true;
}

// Signatures of `tx` for its chain ID (or `chain_id_text`), one a key, after `earlier`.
PyObject* signed_with(const Transaction& tx, std::vector<tovi::Signature> earlier, const Bytes& context_free,
                      PyObject* key_tuple, std::optional<std::string_view> chain_id_text) {
    std::vector<PrivateKey> keys;
    if (!keys_of_tuple(key_tuple, keys)) return nullptr;
    Transaction copy = tx;
    if (chain_id_text) {
        Checksum256 chain_id;
        if (!chain_id_from(*chain_id_text, chain_id)) return nullptr;
        copy.chain_id = chain_id;
    }
    if (!copy.chain_id) return raise_error(Op::Any, TransactionError::unlinked("cannot sign transaction"));
    const Checksum256 digest = copy.sig_digest_for(*copy.chain_id, context_free.span());
    SignedTransaction out{std::move(copy), std::move(earlier), context_free, false};
    for (const PrivateKey& key : keys)
        out.signatures.push_back(key.sign_digest(std::span<const std::uint8_t, 32>(digest.bytes())));
    return make<SignedTransaction>(std::move(out));
}

PyObject* transaction_sign(const Transaction& tx, PyObject* keys, std::optional<std::string_view> chain_id) {
    return signed_with(tx, {}, Bytes(), keys, chain_id);
}

std::string transaction_repr(const Transaction& tx) { return "<tovi.Transaction: " + actions_debug(tx.actions) + ">"; }

const ClassDef<Transaction,
               constructor<"tovi.chain.Transaction", &make_transaction>,
               getter<"tovi.chain.Transaction.expiration", &Transaction::expiration>,
               getter<"tovi.chain.Transaction.ref_block_num", &Transaction::ref_block_num>,
               getter<"tovi.chain.Transaction.ref_block_prefix", &Transaction::ref_block_prefix>,
               getter<"tovi.chain.Transaction.max_net_usage_words", &Transaction::max_net_usage_words>,
               getter<"tovi.chain.Transaction.max_cpu_usage_ms", &Transaction::max_cpu_usage_ms>,
               getter<"tovi.chain.Transaction.delay_sec", &Transaction::delay_sec>,
               getter<"tovi.chain.Transaction.context_free_actions", &Transaction::context_free_actions>,
               getter<"tovi.chain.Transaction.actions", &Transaction::actions>,
               getter<"tovi.chain.Transaction.transaction_extensions", &extensions_list<false>>,
               method<"tovi.chain.Transaction.link", &transaction_link>,
               method<"tovi.chain.Transaction.sign", &transaction_sign>,
               method<"tovi.chain.Transaction.prepare", &transaction_prepare>,
               method<"tovi.chain.Transaction.signing_digest", &transaction_signing_digest>,
               getter<"tovi.chain.Transaction.id", &transaction_id>,
               getter<"tovi.chain.Transaction.chain_id", &transaction_chain_id>,
               static_method<"tovi.chain.Transaction.from_bytes", &from_binary<Transaction>>,
               method<"tovi.chain.Transaction.to_dict", &transaction_to_dict>,
               method<"tovi.chain.Transaction.__bytes__", &binary<Transaction>>,
               pickling<&reduce_transaction>,
               str_slot<&transaction_repr>,
               repr_slot<&transaction_repr>>
    transaction_class{"tovi.chain.Transaction"};

// ---- SignedTransaction

PyObject* signed_send(const SignedTransaction& tx, std::optional<std::uint16_t> retry_blocks,
                      bool return_failure_trace, const ClientHandle* client) {
    const SendOptions options{retry_blocks, return_failure_trace};
    std::optional<SignedTransaction> through;
    if (client != nullptr) {
        // A transaction prepared offline goes to the node it is now given.
        through.emplace(tx);
        through->transaction.client = *client;
    }
    const SignedTransaction& sent = through ? *through : tx;
    auto answer = detached([&](AbortCheck abort) { return tovi::send(sent, options, abort); });
    if (!answer) {
        raise_error(Op::SignedTransactionSend, answer.error());
        attach_transaction_id(answer.error());
        return nullptr;
    }
    return to_py(*answer);
}

std::string signed_id(const SignedTransaction& tx) { return tx.transaction.id().to_hex(); }

PyObject* signed_transaction_of(const SignedTransaction& tx) { return make<Transaction>(tx.transaction); }

PyObject* signed_sign(const SignedTransaction& tx, PyObject* keys, std::optional<std::string_view> chain_id) {
    return signed_with(tx.transaction, tx.signatures, tx.context_free_data, keys, chain_id);
}

// Signatures made elsewhere (a co-signer, a hardware wallet): Signature objects or texts.
PyObject* signed_with_signatures(const SignedTransaction& tx, PyObject* signatures) {
    SignedTransaction out = tx;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(signatures); ++i) {
        PyObject* item = PyTuple_GET_ITEM(signatures, i);
        As<tovi::Signature> signature(item);
        if (signature.instance()) {
            if (!signature) return nullptr;
            out.signatures.push_back(*signature);
            continue;
        }
        std::string_view text;
        if (!PyUnicode_Check(item)) {
            raise_not_instance(item, "Signature");
        } else if (str_view(item, text)) {
            auto parsed = tovi::Signature::make(text);
            if (parsed) {
                out.signatures.push_back(std::move(*parsed));
                continue;
            }
            raise_error(Op::Any, parsed.error());
        }
        add_note("while processing 'signatures[" + std::to_string(i) + "]'");
        return nullptr;
    }
    return make<SignedTransaction>(std::move(out));
}

// The node's packed form ({"signatures", "compression", "packed_context_free_data",
// "packed_trx"}) read back.
PyObject* signed_from_dict(PyObject* body) {
    JsonValue json;
    if (!py_to_json_or_raise(body, json)) return nullptr;
    auto read = SignedTransaction::from_json(json);
    if (!read) return raise_error(Op::Any, read.error());
    return make<SignedTransaction>(std::move(*read));
}

std::string signed_repr(const SignedTransaction& tx) {
    return "<tovi.SignedTransaction: " + tx.transaction.debug_string() + ">";
}

const ClassDef<SignedTransaction,
               doc<"tovi.chain.SignedTransaction">,
               method<"tovi.chain.SignedTransaction.to_dict", &SignedTransaction::to_json>,
               method<"tovi.chain.SignedTransaction.send", &signed_send>,
               getter<"tovi.chain.SignedTransaction.id", &signed_id>,
               getter<"tovi.chain.SignedTransaction.signatures", &SignedTransaction::signatures>,
               getter<"tovi.chain.SignedTransaction.transaction", &signed_transaction_of>,
               method<"tovi.chain.SignedTransaction.sign", &signed_sign>,
               method<"tovi.chain.SignedTransaction.with_signatures", &signed_with_signatures>,
               method<"tovi.chain.SignedTransaction.__bytes__", &binary<SignedTransaction>>,
               static_method<"tovi.chain.SignedTransaction.from_bytes", &from_binary<SignedTransaction>>,
               static_method<"tovi.chain.SignedTransaction.from_dict", &signed_from_dict>,
               pickling<&reduce_signed_transaction>,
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
    if (add_class<SignedTransaction>(module) < 0) return -1;
    if (add_function(module, wait_for_function::def()) < 0) return -1;
    return add_chain_exceptions(module);
}

}  // namespace tovi::py
