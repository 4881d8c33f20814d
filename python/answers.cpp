// Typed answers of the calls every application makes: APIClient.get_info (ChainInfo),
// get_account (Account, its Permissions and ResourceLimits) and get_currency_balance
// (a list of Asset). Each object keeps the node's answer as it came (to_dict) and reads
// its members as the module's values when asked: times as TimePoint, balances as
// Asset, keys as PublicKey, levels as PermissionLevel. A member the node left out reads
// as None; one that does not read as its type raises ValueError.
#include "convert.hpp"
#include "module.hpp"
#include "support/detach.hpp"

namespace tovi::py {
namespace {

// Looks up a member and treats a JSON null the same as a missing key, so every getter built on it
// reads both cases as None.
const JsonValue* member(const JsonValue& record, std::string_view key) {
    const JsonValue* v = record.get(key);
    return v != nullptr && !v->is_null() ? v : nullptr;
}

// An integer as the node writes it: a number, or its text (64-bit values).
PyObject* integer_of(const JsonValue* v) {
    // A missing or null member reads as None; Py_RETURN_NONE also takes the new reference to None
    // that the caller receives.
    if (v == nullptr) Py_RETURN_NONE;
    switch (v->type()) {
        // Unsigned is tried before signed, so a value above the signed 64-bit range still reads as
        // a Python int with its full magnitude.
        case JsonValue::Type::Uint: return PyLong_FromUnsignedLongLong(v->as_uint());
        case JsonValue::Type::Int: return PyLong_FromLongLong(v->as_int());
        // Text is parsed in base 10, so "18446744073709551615" reads as that int; text that is not
        // an integer makes PyLong_FromString raise ValueError.
        case JsonValue::Type::String: return PyLong_FromString(v->as_string().c_str(), nullptr, 10);
        // Any other JSON type, such as a float or a bool, is handed to to_py and reads as that
        // type's usual Python value instead of failing.
        default: return to_py(*v);
    }
}

// Key is a compile-time string, so each use instantiates a getter of its own for one member name
// of one answer type.
template <FixedString Key, class Holder>
PyObject* integer(const Holder& h) { return integer_of(member(h.record, Key.view())); }

// Reads a member through to_py without any typing, for strings, ids and flags that the module
// keeps as plain Python values.
template <FixedString Key, class Holder>
PyObject* plain(const Holder& h) {
    const JsonValue* v = member(h.record, Key.view());
    if (v == nullptr) Py_RETURN_NONE;
    return to_py(*v);
}

PyObject* time_of(const JsonValue* v) {
    // A member that is present but not a string also reads as None here; only a string that fails
    // to parse raises.
    if (v == nullptr || !v->is_string()) Py_RETURN_NONE;
    auto t = TimePoint::from_str(v->as_string());
    // The parse error goes to raise_error, which sets the Python exception; the getter then
    // returns null as a failed CPython getter must.
    if (!t) return raise_error(Op::Any, t.error());
    return make<TimePoint>(*t);
}

template <FixedString Key, class Holder>
PyObject* time(const Holder& h) { return time_of(member(h.record, Key.view())); }

// Same shape as time_of: absent or non-string reads as None, and text that Asset::from_string
// refuses raises.
PyObject* asset_of(const JsonValue* v) {
    if (v == nullptr || !v->is_string()) Py_RETURN_NONE;
    auto a = Asset::from_string(v->as_string());
    if (!a) return raise_error(Op::Any, a.error());
    return make<Asset>(*a);
}

// Converts the whole stored record with to_py, so to_dict shows every member the node sent,
// including those with no getter.
template <class Holder>
PyObject* record_dict(const Holder& h) { return to_py(h.record); }

// ---- ChainInfo

const ClassDef<ChainInfoAnswer,
               doc<"tovi.api.ChainInfo">,
               getter<"tovi.api.ChainInfo.chain_id", &plain<"chain_id", ChainInfoAnswer>>,
               getter<"tovi.api.ChainInfo.head_block_num", &integer<"head_block_num", ChainInfoAnswer>>,
               getter<"tovi.api.ChainInfo.head_block_id", &plain<"head_block_id", ChainInfoAnswer>>,
               getter<"tovi.api.ChainInfo.head_block_time", &time<"head_block_time", ChainInfoAnswer>>,
               getter<"tovi.api.ChainInfo.head_block_producer", &plain<"head_block_producer", ChainInfoAnswer>>,
               getter<"tovi.api.ChainInfo.last_irreversible_block_num",
                      &integer<"last_irreversible_block_num", ChainInfoAnswer>>,
               getter<"tovi.api.ChainInfo.last_irreversible_block_id",
                      &plain<"last_irreversible_block_id", ChainInfoAnswer>>,
               getter<"tovi.api.ChainInfo.last_irreversible_block_time",
                      &time<"last_irreversible_block_time", ChainInfoAnswer>>,
               getter<"tovi.api.ChainInfo.server_version_string", &plain<"server_version_string", ChainInfoAnswer>>,
               getter<"tovi.api.ChainInfo.block_cpu_limit", &integer<"block_cpu_limit", ChainInfoAnswer>>,
               getter<"tovi.api.ChainInfo.block_net_limit", &integer<"block_net_limit", ChainInfoAnswer>>,
               getter<"tovi.api.ChainInfo.virtual_block_cpu_limit", &integer<"virtual_block_cpu_limit", ChainInfoAnswer>>,
               getter<"tovi.api.ChainInfo.virtual_block_net_limit", &integer<"virtual_block_net_limit", ChainInfoAnswer>>,
               method<"tovi.api.ChainInfo.to_dict", &record_dict<ChainInfoAnswer>>>
    info_class{"tovi.api.ChainInfo"};

// ---- ResourceLimit

const ClassDef<ResourceLimitAnswer,
               doc<"tovi.api.ResourceLimit">,
               getter<"tovi.api.ResourceLimit.used", &integer<"used", ResourceLimitAnswer>>,
               getter<"tovi.api.ResourceLimit.available", &integer<"available", ResourceLimitAnswer>>,
               getter<"tovi.api.ResourceLimit.max", &integer<"max", ResourceLimitAnswer>>,
               getter<"tovi.api.ResourceLimit.current_used", &integer<"current_used", ResourceLimitAnswer>>,
               getter<"tovi.api.ResourceLimit.last_usage_update_time",
                      &time<"last_usage_update_time", ResourceLimitAnswer>>,
               method<"tovi.api.ResourceLimit.to_dict", &record_dict<ResourceLimitAnswer>>>
    limit_class{"tovi.api.ResourceLimit"};

// ---- Permission

const JsonValue* required_auth(const PermissionAnswer& p, std::string_view key) {
    // required_auth is itself a JSON object; when it is missing or null, every member read through
    // it yields null and the getters fall back to None or an empty list.
    const JsonValue* auth = member(p.record, "required_auth");
    return auth != nullptr ? member(*auth, key) : nullptr;
}

// threshold may arrive as a number or as text; integer_of accepts both.
PyObject* permission_threshold(const PermissionAnswer& p) { return integer_of(required_auth(p, "threshold")); }

// The items of a list member of required_auth, each made into a (value, weight) tuple.
template <class F>
PyObject* weighted(const PermissionAnswer& p, std::string_view key, F&& item) {
    // The list is made first, so a missing or non-array member still yields an empty list rather
    // than None.
    Ref list(PyList_New(0));
    if (!list) return nullptr;
    const JsonValue* items = required_auth(p, key);
    // Both an absent key and a value that is not an array give the empty list.
    if (items == nullptr || items->if_array() == nullptr) return list.release();
    for (const JsonValue& entry : *items->if_array()) {
        // Any item that fails stops the whole read with its exception set; Ref then drops the
        // partly filled list.
        Ref value(item(entry));
        if (!value) return nullptr;
        // A missing weight gives None as the pair's second item, not an error.
        Ref weight(integer_of(member(entry, "weight")));
        if (!weight) return nullptr;
        // PyTuple_Pack takes its own references, so the two Refs can still release theirs when the
        // iteration ends.
        Ref pair(PyTuple_Pack(2, value.get(), weight.get()));
        if (!pair || PyList_Append(list.get(), pair.get()) < 0) return nullptr;
    }
    return list.release();
}

PyObject* permission_keys(const PermissionAnswer& p) {
    return weighted(p, "keys", [](const JsonValue& entry) -> PyObject* {
        const JsonValue* text = member(entry, "key");
        // An entry without a string key passes an empty view, leaving the outcome to
        // PublicKey::make.
        auto key = PublicKey::make(text != nullptr && text->is_string() ? text->as_string() : std::string_view());
        if (!key) return raise_error(Op::Any, key.error());
        return make<PublicKey>(*key);
    });
}

PyObject* permission_accounts(const PermissionAnswer& p) {
    return weighted(p, "accounts", [](const JsonValue& entry) -> PyObject* {
        const JsonValue* level = member(entry, "permission");
        const JsonValue* actor = level != nullptr ? member(*level, "actor") : nullptr;
        const JsonValue* name = level != nullptr ? member(*level, "permission") : nullptr;
        // A missing actor or permission is passed on as "?", and whatever Name::make does with
        // that text decides the result.
        auto a = Name::make(actor != nullptr && actor->is_string() ? actor->as_string() : std::string_view("?"));
        if (!a) return raise_error(Op::Any, a.error());
        auto n = Name::make(name != nullptr && name->is_string() ? name->as_string() : std::string_view("?"));
        if (!n) return raise_error(Op::Any, n.error());
        return make<PermissionLevel>(PermissionLevel{*a, *n});
    });
}

PyObject* permission_waits(const PermissionAnswer& p) {
    // Each wait reads as a (wait_sec, weight) pair, with wait_sec typed by integer_of like any
    // other integer.
    return weighted(p, "waits", [](const JsonValue& entry) { return integer_of(member(entry, "wait_sec")); });
}

// The repr uses perm_name, or "?" when it is missing or not a string, for example
// "<tovi.api.Permission: active>".
std::string permission_text(const PermissionAnswer& p) {
    const JsonValue* name = member(p.record, "perm_name");
    return "<tovi.api.Permission: " + (name != nullptr && name->is_string() ? name->as_string() : std::string("?")) + ">";
}

// The name getter reads the node's perm_name member. keys, accounts and waits are rebuilt as new
// lists on every access.
const ClassDef<PermissionAnswer,
               doc<"tovi.api.Permission">,
               getter<"tovi.api.Permission.name", &plain<"perm_name", PermissionAnswer>>,
               getter<"tovi.api.Permission.parent", &plain<"parent", PermissionAnswer>>,
               getter<"tovi.api.Permission.threshold", &permission_threshold>,
               getter<"tovi.api.Permission.keys", &permission_keys>,
               getter<"tovi.api.Permission.accounts", &permission_accounts>,
               getter<"tovi.api.Permission.waits", &permission_waits>,
               method<"tovi.api.Permission.to_dict", &record_dict<PermissionAnswer>>,
               repr_slot<&permission_text>>
    permission_class{"tovi.api.Permission"};

// ---- Account

PyObject* account_balance(const AccountAnswer& a) { return asset_of(member(a.record, "core_liquid_balance")); }

// Key picks the sub-record, such as net_limit or cpu_limit, that is wrapped as a ResourceLimit.
template <FixedString Key>
PyObject* account_limit(const AccountAnswer& a) {
    const JsonValue* v = member(a.record, Key.view());
    if (v == nullptr) Py_RETURN_NONE;
    // Each read builds a new ResourceLimit object from the sub-record, which is then read through
    // that class's own getters.
    return make<ResourceLimitAnswer>(ResourceLimitAnswer{*v});
}

// Every array entry becomes a Permission object, in the node's order and with no filtering.
PyObject* account_permissions(const AccountAnswer& a) {
    Ref list(PyList_New(0));
    if (!list) return nullptr;
    const JsonValue* items = member(a.record, "permissions");
    // Absent or non-array permissions give an empty list, matching the behaviour of weighted.
    if (items == nullptr || items->if_array() == nullptr) return list.release();
    for (const JsonValue& p : *items->if_array()) {
        Ref item(make<PermissionAnswer>(PermissionAnswer{p}));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
}

// Scans the permissions in order and returns the first whose perm_name equals name exactly.
PyObject* account_permission(const AccountAnswer& a, std::string_view name) {
    const JsonValue* items = member(a.record, "permissions");
    if (items != nullptr && items->if_array() != nullptr)
        for (const JsonValue& p : *items->if_array())
            if (const JsonValue* n = member(p, "perm_name"); n != nullptr && n->is_string() && n->as_string() == name)
                return make<PermissionAnswer>(PermissionAnswer{p});
    // When nothing matches, NoSuchPermission is raised with the name. It is first copied into a
    // std::string because a string_view need not end in a NUL.
    return raise_own(Op::Any, Failure::NoSuchPermission, std::string(name).c_str());
}

// Same fallback as the Permission repr: account_name, or "?" when it is missing or not a string.
std::string account_text(const AccountAnswer& a) {
    const JsonValue* name = member(a.record, "account_name");
    return "<tovi.api.Account: " + (name != nullptr && name->is_string() ? name->as_string() : std::string("?")) + ">";
}

// permission is a method taking a name, while permissions is a getter. core_liquid_balance reads
// as an Asset, and the two limits read as ResourceLimit objects.
const ClassDef<AccountAnswer,
               doc<"tovi.api.Account">,
               getter<"tovi.api.Account.account_name", &plain<"account_name", AccountAnswer>>,
               getter<"tovi.api.Account.created", &time<"created", AccountAnswer>>,
               getter<"tovi.api.Account.last_code_update", &time<"last_code_update", AccountAnswer>>,
               getter<"tovi.api.Account.privileged", &plain<"privileged", AccountAnswer>>,
               getter<"tovi.api.Account.head_block_num", &integer<"head_block_num", AccountAnswer>>,
               getter<"tovi.api.Account.core_liquid_balance", &account_balance>,
               getter<"tovi.api.Account.ram_quota", &integer<"ram_quota", AccountAnswer>>,
               getter<"tovi.api.Account.ram_usage", &integer<"ram_usage", AccountAnswer>>,
               getter<"tovi.api.Account.net_weight", &integer<"net_weight", AccountAnswer>>,
               getter<"tovi.api.Account.cpu_weight", &integer<"cpu_weight", AccountAnswer>>,
               getter<"tovi.api.Account.net_limit", &account_limit<"net_limit">>,
               getter<"tovi.api.Account.cpu_limit", &account_limit<"cpu_limit">>,
               getter<"tovi.api.Account.permissions", &account_permissions>,
               method<"tovi.api.Account.permission", &account_permission>,
               method<"tovi.api.Account.to_dict", &record_dict<AccountAnswer>>,
               repr_slot<&account_text>>
    account_class{"tovi.api.Account"};

// The answer of a POST, or null with the request's error raised.
std::optional<JsonValue> answer_of(const ClientHandle& client, std::string_view path, const JsonValue* params) {
    // With params the request is a POST of those params through call; without them it is a GET.
    auto answer = detached([&](AbortCheck abort) {
        return params != nullptr ? client->call(path, *params, abort) : client->get(path, abort);
    });
    // The request's error becomes the Python exception, and nullopt tells the caller to return
    // null without raising again.
    if (!answer) {
        raise_error(Op::Any, answer.error());
        return std::nullopt;
    }
    return std::move(*answer);
}

}  // namespace

// Takes the answer by value and moves it into the object, which keeps it as its record.
PyObject* info_object(JsonValue answer) { return make<ChainInfoAnswer>(ChainInfoAnswer{std::move(answer)}); }

PyObject* account_object(JsonValue answer) { return make<AccountAnswer>(AccountAnswer{std::move(answer)}); }

// A non-array answer gives an empty list instead of an error.
PyObject* balances_object(JsonValue answer) {
    Ref list(PyList_New(0));
    if (!list) return nullptr;
    if (answer.if_array() != nullptr)
        for (const JsonValue& item : *answer.if_array()) {
            // Non-strings are refused here because asset_of would otherwise read them as None and
            // put None into the balance list.
            if (!item.is_string()) return raise_own(Op::Any, Failure::NotBalance);
            Ref asset(asset_of(&item));
            if (!asset || PyList_Append(list.get(), asset.get()) < 0) return nullptr;
        }
    return list.release();
}

// Validates the account text as a Name before any request is made, so an invalid name raises
// without contacting the node.
std::optional<JsonValue> account_params(std::string_view account) {
    auto name = Name::make(account);
    if (!name) {
        raise_error(Op::Any, name.error());
        return std::nullopt;
    }
    JsonObject params;
    // Sends the Name's own to_string form rather than the caller's text.
    params.push_back_unchecked("account_name", name->to_string());
    return JsonValue(std::move(params));
}

// Checks run in order (code, then account, then symbol), and the first failure is the one raised.
std::optional<JsonValue> balance_params(std::string_view code, std::string_view account,
                                        std::optional<std::string_view> symbol) {
    auto code_name = Name::make(code);
    if (!code_name) {
        raise_error(Op::Any, code_name.error());
        return std::nullopt;
    }
    auto account_name = Name::make(account);
    if (!account_name) {
        raise_error(Op::Any, account_name.error());
        return std::nullopt;
    }
    JsonObject params;
    params.push_back_unchecked("code", code_name->to_string());
    params.push_back_unchecked("account", account_name->to_string());
    if (symbol) {
        // The symbol is only validated by SymbolCode::make; the text sent is the caller's own,
        // exactly as given.
        if (auto s = SymbolCode::make(*symbol); !s) {
            raise_error(Op::Any, s.error());
            return std::nullopt;
        }
        params.push_back_unchecked("symbol", std::string(*symbol));
    }
    return JsonValue(std::move(params));
}

// The answer is wrapped as a ChainInfo only after the request has succeeded.
PyObject* client_get_info(const ClientHandle& client) {
    auto answer = answer_of(client, info_path, nullptr);
    if (!answer) return nullptr;
    return info_object(std::move(*answer));
}

PyObject* client_get_account(const ClientHandle& client, std::string_view account) {
    auto params = account_params(account);
    if (!params) return nullptr;
    // params is passed by address, so answer_of takes the POST branch.
    auto answer = answer_of(client, account_path, &*params);
    if (!answer) return nullptr;
    return account_object(std::move(*answer));
}

PyObject* client_get_currency_balance(const ClientHandle& client, std::string_view code, std::string_view account,
                                      std::optional<std::string_view> symbol) {
    auto params = balance_params(code, account, symbol);
    if (!params) return nullptr;
    auto answer = answer_of(client, balance_path, &*params);
    if (!answer) return nullptr;
    return balances_object(std::move(*answer));
}

// A function-local static, so the type is built from the ClassDef's spec on first use and then
// shared by all later calls.
TypeSlot& Class<ChainInfoAnswer>::slot() {
    static TypeSlot slot(info_class.spec());
    return slot;
}
TypeSlot& Class<AccountAnswer>::slot() {
    static TypeSlot slot(account_class.spec());
    return slot;
}
TypeSlot& Class<PermissionAnswer>::slot() {
    static TypeSlot slot(permission_class.spec());
    return slot;
}
TypeSlot& Class<ResourceLimitAnswer>::slot() {
    static TypeSlot slot(limit_class.spec());
    return slot;
}

// Registers the four answer types and stops at the first failure, returning -1 with that failure's
// exception left set.
int add_answer_classes(PyObject* module) {
    if (add_class<ChainInfoAnswer>(module) < 0 || add_class<AccountAnswer>(module) < 0) return -1;
    if (add_class<PermissionAnswer>(module) < 0) return -1;
    return add_class<ResourceLimitAnswer>(module);
}

}  // namespace tovi::py
