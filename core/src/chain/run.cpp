/*
 * Builds the parameters for sending a signed transaction to a node, and reads the node's trace
 * answer back into a TransactionRun. read_run takes processed.action_traces and flattens nested
 * inline_traces into running order. It sizes return_values to one empty slot per trace and copies
 * the usage numbers and any "except" failure. The run_detail helpers find traces carrying
 * return_value_hex_data and decode those bytes with the result type the ABI gives the action.
 * return_values_wanted lists each distinct account whose ABI that decoding needs.
 */
#include "tovi/chain/run.hpp"

#include "chain/shown_answer.hpp"
#include "tovi/abi/serializer.hpp"

namespace tovi {

namespace {

using chain_detail::shown_answer;

// A number member as a node writes it: an integer, or its text.
std::int64_t integer(const JsonValue* v) {
    // A missing member reads as 0, as do other JSON types and text that stoll cannot parse; "123"
    // gives 123.
    if (v == nullptr) return 0;
    switch (v->type()) {
        case JsonValue::Type::Uint: return static_cast<std::int64_t>(v->as_uint());
        case JsonValue::Type::Int: return v->as_int();
        case JsonValue::Type::String: {
            try {
                return std::stoll(v->as_string());
            } catch (...) {
                return 0;
            }
        }
        default: return 0;
    }
}

// The traces in the order they ran. A node lists them flat, by action ordinal; one that
// nests notifications and inline actions under "inline_traces" runs each right after
// its parent.
void flatten(const JsonArray& traces, std::vector<JsonValue>& out) {
    for (const JsonValue& trace : traces) {
        out.push_back(trace);
        // Depth-first, with the parent pushed before its children: A with inline B and C, then D,
        // gives A, B, C, D.
        if (const JsonValue* inner = trace.get("inline_traces"); inner != nullptr && inner->if_array() != nullptr)
            flatten(*inner->if_array(), out);
    }
}

}  // namespace

JsonValue run_params(const SignedTransaction& tx) {
    JsonObject params;
    params.push_back_unchecked("transaction", tx.to_json());
    return JsonValue(std::move(params));
}

Result<TransactionRun, TransactionError> read_run(JsonValue answer) {
    const JsonValue* processed = answer.get("processed");
    const JsonValue* traces = processed != nullptr ? processed->get("action_traces") : nullptr;
    // An answer without an array at processed.action_traces is an error, and the message quotes
    // the answer cut to a bounded length.
    if (traces == nullptr || traces->if_array() == nullptr)
        return std::unexpected(TransactionError::nodeos("not a transaction trace: " + shown_answer(answer)));
    TransactionRun run;
    if (const JsonValue* id = processed->get("id"); id != nullptr && id->is_string()) run.transaction_id = id->as_string();
    flatten(*traces->if_array(), run.traces);
    // One slot per trace, so return_values[i] belongs to traces[i]; the slots are left default
    // here.
    run.return_values.resize(run.traces.size());
    // CPU usage is read only from an object receipt; otherwise it keeps its default.
    if (const JsonValue* receipt = processed->get("receipt"); receipt != nullptr && receipt->is_object())
        run.cpu_usage_us = integer(receipt->get("cpu_usage_us"));
    run.net_usage = integer(processed->get("net_usage"));
    run.elapsed_us = integer(processed->get("elapsed"));
    // "except" is copied whatever its type; its presence marks a failed run, yet the run is still
    // returned as a value, not an error.
    if (const JsonValue* failure = processed->get("except"); failure != nullptr) run.failure = *failure;
    // Must come last: processed, traces and id all point into answer, and moving it would leave
    // them dangling.
    run.answer = std::move(answer);
    return run;
}

namespace run_detail {

bool returned(const JsonValue& trace, Name& account, Name& action, Bytes& data) {
    const JsonValue* hex = trace.get("return_value_hex_data");
    // A missing, non-string or empty hex member means the trace returned nothing.
    if (hex == nullptr || !hex->is_string() || hex->as_string().empty()) return false;
    const JsonValue* act = trace.get("act");
    const JsonValue* account_text = act != nullptr ? act->get("account") : nullptr;
    const JsonValue* action_text = act != nullptr ? act->get("name") : nullptr;
    if (account_text == nullptr || action_text == nullptr || !account_text->is_string() || !action_text->is_string())
        return false;
    auto a = Name::make(account_text->as_string());
    auto n = Name::make(action_text->as_string());
    auto bytes = Bytes::from_hex(hex->as_string());
    // If the account, the action name or the hex fails to parse, false is returned and the outputs
    // are not touched; they are written only on success.
    if (!a || !n || !bytes) return false;
    account = *a;
    action = *n;
    data = std::move(*bytes);
    return true;
}

Result<JsonValue, ABIError> decode_value(const ABI& abi, Name action, const Bytes& data) {
    const std::string* type = abi.action_result_type(action);
    // An action whose ABI gives no result type decodes to a default-constructed JsonValue rather
    // than an error.
    if (type == nullptr) return JsonValue();
    return decode_whole(abi, *type, data.span());
}

}  // namespace run_detail

std::vector<Name> return_values_wanted(const TransactionRun& run) {
    std::vector<Name> out;
    for (const JsonValue& trace : run.traces) {
        Name account, action;
        Bytes data;
        if (!run_detail::returned(trace, account, action, data)) continue;
        bool seen = false;
        // A linear scan drops repeated accounts and keeps first-seen order: traces from a, b, a
        // give [a, b]. Accounts, not actions, are collected, because the ABI belongs to the
        // account.
        for (Name n : out) seen = seen || n == account;
        if (!seen) out.push_back(account);
    }
    return out;
}

}  // namespace tovi
