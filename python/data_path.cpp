/*
 * Finds, after an encoding or transaction parse has failed, the innermost part of a JSON value
 * that does not encode, as a path such as "actions[2].data.memo". below descends by ABI type
 * through arrays, optionals, aliases, structs (via below_struct) and variants. At each level it
 * re-encodes the children and follows the first one that fails. failing_transaction_path does the
 * same for transaction members and actions, then passes action data to failing_path.
 */
#include "data_path.hpp"

#include "log_bridge.hpp"

#include "tovi/abi/registry.hpp"
#include "tovi/abi/serializer.hpp"
#include "tovi/abi/type_name.hpp"
#include "tovi/chain/action.hpp"
#include "tovi/chain/transaction.hpp"

namespace tovi::py {
namespace {

// Depth and base-chain bounds, as the encoder's own.
constexpr int max_depth = static_cast<int>(max_nesting_depth);

// Encodes into a throwaway buffer only to learn whether value fits type; the bytes are dropped.
bool encodes(const ABI& abi, std::string_view type, const JsonValue& value) {
    Bytes scratch;
    return encode_variant_(abi, type, value, scratch).has_value();
}

std::string below(const ABI& abi, std::string_view type, const JsonValue& value, int depth);

std::string below_struct(const ABI& abi, const abi::Struct& s, const JsonValue& value, int depth) {
    if (!value.is_object()) return {};
    // The base's fields come first, then the struct's own.
    const abi::Struct* chain[max_depth];
    int n = 0;
    for (const abi::Struct* at = &s; at != nullptr && n < max_depth;) {
        chain[n++] = at;
        at = at->base.empty() ? nullptr : abi.find_struct(abi.resolve_alias(at->base));
    }
    // Counting n down visits the outermost base first, so for B based on A, A's fields are checked
    // before B's.
    while (n-- > 0) {
        for (const abi::Field& field : chain[n]->fields) {
            const JsonValue* member = value.get(field.name);
            if (member == nullptr) {
                // A binary-extension field may be absent, so its lack is no failure.
                if (TypeName(field.type_).is_binary_extension()) continue;
                return {};  // a missing field: the struct is where the failure is
            }
            if (encodes(abi, field.type_, *member)) continue;
            // Only the first failing field is followed; later fields are not checked.
            return join_path(field.name, below(abi, field.type_, *member, depth + 1));
        }
    }
    return {};
}

std::string below(const ABI& abi, std::string_view type_text, const JsonValue& value, int depth) {
    // Past the depth bound the value itself is reported as "" instead of recursing further.
    if (depth >= max_depth) return {};
    const TypeName type = TypeName(type_text).remove_bin_extension();
    if (type.is_array() || type.is_sized_array()) {
        if (!value.is_array()) return {};
        const TypeName item = type.fundamental_type();
        const JsonArray& items = value.as_array();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (!encodes(abi, item, items[i]))
                return join_path("[" + std::to_string(i) + "]", below(abi, item, items[i], depth + 1));
        return {};
    }
    // A null optional is valid, so "" names the optional itself; otherwise the inner type is
    // checked against the same value.
    if (type.is_optional()) return value.is_null() ? std::string() : below(abi, type.fundamental_type(), value, depth + 1);
    const std::string_view resolved = abi.resolve_alias(type.str());
    if (resolved != type.str()) return below(abi, resolved, value, depth + 1);
    if (const abi::Struct* s = abi.find_struct(resolved)) return below_struct(abi, *s, value, depth);
    if (abi.find_variant(resolved) != nullptr) {
        // [type name, value]
        if (!value.is_array() || value.as_array().size() != 2 || !value.as_array()[0].is_string()) return {};
        const std::string& alternative = value.as_array()[0].as_string();
        const JsonValue& inner = value.as_array()[1];
        // If the inner value encodes as the named alternative, the fault lies in the pair itself,
        // so "" is returned.
        if (encodes(abi, alternative, inner)) return {};
        return join_path("[1]", below(abi, alternative, inner, depth + 1));
    }
    return {};
}

}  // namespace

std::string join_path(std::string_view head, std::string_view rest) {
    std::string out(head);
    // No dot goes before an index or when either side is empty: "data"+"memo" gives "data.memo",
    // "actions"+"[2]" gives "actions[2]", "data"+"" gives "data".
    if (!rest.empty() && !out.empty() && rest.front() != '[') out += '.';
    out += rest;
    return out;
}

std::string failing_path(const ABI& abi, std::string_view type, const JsonValue& value) {
    const LogMute mute;  // the encodings tried here would only repeat the failed call's events
    return below(abi, type, value, 0);
}

std::string failing_action_data_path(std::string_view account, std::string_view action, const JsonValue& data) {
    auto abi = get_abi(account);
    if (!abi) return {};
    return failing_path(**abi, action, data);
}

std::string failing_transaction_path(const JsonValue& tx) {
    if (!tx.is_object()) return {};
    const LogMute mute;
    // Each member is parsed in a transaction of its own, and the first one that fails alone is the
    // answer.
    for (const auto& [key, member] : tx.as_object()) {
        JsonObject alone;
        alone.insert_or_assign(key, member);
        if (Transaction::from_json(JsonValue(std::move(alone)))) continue;
        // Members other than the two action lists are not narrowed further, so the key is the
        // whole path.
        if ((key != "actions" && key != "context_free_actions") || !member.is_array()) return key;
        const JsonArray& actions = member.as_array();
        for (std::size_t i = 0; i < actions.size(); ++i) {
            if (Action::from_json(actions[i])) continue;
            std::string at = key + "[" + std::to_string(i) + "]";
            const JsonValue& action = actions[i];
            const JsonValue* data = action.is_object() ? action.get("data") : nullptr;
            const JsonValue* account = action.is_object() ? action.get("account") : nullptr;
            const JsonValue* name = action.is_object() ? action.get("name") : nullptr;
            // Data given as a string, or an action without string account and name, cannot be
            // checked against an ABI, so the action index is the deepest path.
            if (data == nullptr || data->is_string() || account == nullptr || !account->is_string() ||
                name == nullptr || !name->is_string())
                return at;
            auto abi = get_abi(account->as_string());
            // If the data encodes as the action's type, the fault is elsewhere in the action.
            if (!abi || encodes(**abi, name->as_string(), *data)) return at;
            return join_path(at, join_path("data", failing_path(**abi, name->as_string(), *data)));
        }
        // Every action parses alone, yet the member failed, so the list itself is reported.
        return key;
    }
    return {};
}

}  // namespace tovi::py
