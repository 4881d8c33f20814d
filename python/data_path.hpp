// Where in a large value a failure lies, for the notes of data errors: "data.quantity",
// "actions[2].data.memo". Only run after a failure, to narrow it down; the core's own
// messages say what is wrong, these paths say where.
#pragma once

#include <string>
#include <string_view>

#include "tovi/abi/abi.hpp"
#include "tovi/json.hpp"

namespace tovi::py {

// The path below `value`, read as the ABI type `type`, of the innermost part that does
// not encode: "" when the value itself is the failure (a missing field, a wrong
// shape) or nothing below it fails alone. Items as "[2]", members as ".memo".
std::string failing_path(const ABI& abi, std::string_view type, const JsonValue& value);

// The same for action arguments packed with the registry's ABI of `account`, the type
// named by the action: "" when there is no such ABI.
std::string failing_action_data_path(std::string_view account, std::string_view action, const JsonValue& data);

// The part of a transaction's JSON form that Transaction::from_json refuses: a member
// ("delay_sec"), an action ("actions[2]") or inside its data ("actions[2].data.memo");
// "" when no single part fails alone.
std::string failing_transaction_path(const JsonValue& tx);

// Joins a path and the path below it: "data" + ".memo", "actions" + "[2]".
std::string join_path(std::string_view head, std::string_view below);

}  // namespace tovi::py
