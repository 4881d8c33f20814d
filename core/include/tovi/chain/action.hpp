// Actions and permission levels: one call of a contract, the accounts that authorize
// it, and its arguments packed by the contract's ABI.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tovi/abi/abi.hpp"
#include "tovi/bytes.hpp"
#include "tovi/error.hpp"
#include "tovi/json.hpp"
#include "tovi/name.hpp"

namespace tovi {

class ActionError final : public Error {
public:
    enum class Kind { Name, FromHex, FromJson, ABI, InvalidValue, FieldType };
    template <class E>
    static ActionError wrap(Kind kind, E source) {
        ActionError e(kind);
        e.set_source(std::move(source));
        return e;
    }
    static ActionError invalid_value(std::string text) {
        ActionError e(Kind::InvalidValue);
        e.text = std::move(text);
        return e;
    }
    // The ABI's refusal of an action's data, its path put under "data".
    static ActionError in_data(ABIError source);
    static ActionError field_type(std::string_view field_name, JsonValue value) {
        ActionError e(Kind::FieldType);
        e.text = std::string(field_name);
        e.value = std::move(value);
        return e;
    }
    std::string message() const override;

    Kind kind;
    std::string text;  // InvalidValue: the message; FieldType: the field name
    JsonValue value;   // FieldType: the offending value
    // Where in the action's JSON form the failure is: "data" or "data.memo" when its data
    // did not pack; empty otherwise.
    std::string path;

private:
    explicit ActionError(Kind k) : kind(k) {}
};

struct PermissionLevel {
    Name actor;
    Name permission;

    // "alice@active"
    std::string to_string() const;
    // {"actor": ..., "permission": ...}
    JsonValue to_json() const;

    void to_bin(Bytes& out) const {
        actor.to_bin(out);
        permission.to_bin(out);
    }
    static Result<PermissionLevel, SerializeError> from_bin(ByteStream& in);

    friend bool operator==(const PermissionLevel&, const PermissionLevel&) = default;
};

// Reads a JSON list of permission levels, each an object {"actor", "permission"} or a
// two-element array [actor, permission]; messages name line and column in `json_text`.
Result<std::vector<PermissionLevel>, JsonError> read_permission_levels(std::string_view json_text);

// "[alice@active, bob@owner]"
std::string permission_levels_debug(const std::vector<PermissionLevel>& levels);

// The text of `object[key]`; a missing key or a non-object counts as null, and anything
// but a string fails with FieldType.
Result<std::string_view, ActionError> conv_action_field_str(const JsonValue& object, std::string_view key);

class Action {
public:
    Name account;
    Name name;  // its arguments' type is the one the ABI's actions table declares for it
    std::vector<PermissionLevel> authorization;
    Bytes data;

    // From {"account", "name", "authorization", "data"}: data as hex text, or as JSON
    // arguments packed with the ABI registered for the account.
    static Result<Action, ActionError> from_json(const JsonValue& object);

    // The action with its data replaced by `args` packed with the registered ABI; with
    // `strict`, members that name no field are refused.
    static Result<Action, ActionError> with_data(Action action, const JsonValue& args, bool strict = false);
    // The same with the given ABI in place of the registry's.
    static Result<Action, ActionError> with_data_abi(Action action, const JsonValue& args, const ABI& abi,
                                                     bool strict = false);

    // The arguments decoded with the registered ABI (or the given one); bytes left
    // over after the value are ignored.
    Result<JsonValue, ABIError> decode_data() const;
    Result<JsonValue, ABIError> decode_data_with_abi(const ABI& abi) const;
    // {"account", "name", "authorization", "data": decoded arguments}
    Result<JsonValue, ABIError> to_json() const;
    Result<JsonValue, ABIError> to_json_with_abi(const ABI& abi) const;

    // {"account", "name", "authorization", "data": hex}
    JsonValue to_record() const;
    // "Action(eosio.token::transfer [alice@active] data=00ff)"
    std::string debug_string() const;

    void to_bin(Bytes& out) const;
    static Result<Action, SerializeError> from_bin(ByteStream& in);

    friend bool operator==(const Action&, const Action&) = default;
};

}  // namespace tovi
