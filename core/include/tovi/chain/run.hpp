// Transactions a node runs and keeps nothing of: read-only ones
// (/v1/chain/send_read_only_transaction, served by API nodes with read-only threads)
// and dry runs (/v1/chain/compute_transaction: no authorization check, no block). The
// answer is a transaction trace, whatever the outcome; TransactionRun reads it: the
// action traces in the order they ran, each one's return value decoded with the
// `action_results` type its contract's ABI gives the action, the cost and the failure.
//
// Reading a run is split so that blocking and awaited callers share it: read_run takes
// the answer, return_values_wanted says whose ABIs the values need, and
// decode_return_values decodes them once the caller has those ABIs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovi/abi/abi.hpp"
#include "tovi/chain/transaction.hpp"
#include "tovi/json.hpp"
#include "tovi/name.hpp"

namespace tovi {

inline constexpr std::string_view read_only_path = "/v1/chain/send_read_only_transaction";
inline constexpr std::string_view compute_path = "/v1/chain/compute_transaction";

// The body both endpoints take: {"transaction": the signed transaction's body}.
JsonValue run_params(const SignedTransaction& tx);

struct TransactionRun {
    JsonValue answer;            // the node's answer as it came
    std::string transaction_id;  // hex
    // The action traces in the order they ran: as the node lists them, and the inline
    // traces of a node that nests them right after their parent.
    std::vector<JsonValue> traces;
    // One per trace: its decoded return value, null when it returned none or its ABI
    // declares no result type for the action.
    std::vector<JsonValue> return_values;
    std::optional<std::int64_t> cpu_usage_us;  // the receipt's; none without a receipt
    std::int64_t net_usage = 0;                // bytes
    std::int64_t elapsed_us = 0;
    JsonValue failure;  // the trace's "except", null when the transaction ran
};

// The run in `answer`; TransactionError NodeosError "not a transaction trace: ..." when
// the answer is none. The return values stay null until decode_return_values.
Result<TransactionRun, TransactionError> read_run(JsonValue answer);

// The contracts whose ABIs decode_return_values needs, each once, in the order met.
std::vector<Name> return_values_wanted(const TransactionRun& run);

// The failure of one return value: the action it came from, and the decoder's error.
struct ReturnValueError {
    std::size_t trace = 0;  // index in TransactionRun::traces
    std::string where;      // "account::action"
    ABIError error;
};

// Decodes every return value with the ABI `abi_for` gives for the trace's contract
// (null: none known, the value stays null).
template <class ABIFor>
Result<void, ReturnValueError> decode_return_values(TransactionRun& run, ABIFor&& abi_for);

// ---- details

namespace run_detail {
// The contract, action and return value bytes of a trace; false when it returned nothing.
bool returned(const JsonValue& trace, Name& account, Name& action, Bytes& data);
Result<JsonValue, ABIError> decode_value(const ABI& abi, Name action, const Bytes& data);
}  // namespace run_detail

template <class ABIFor>
Result<void, ReturnValueError> decode_return_values(TransactionRun& run, ABIFor&& abi_for) {
    for (std::size_t i = 0; i < run.traces.size(); ++i) {
        Name account, action;
        Bytes data;
        if (!run_detail::returned(run.traces[i], account, action, data)) continue;
        const ABI* abi = abi_for(account);
        if (abi == nullptr) continue;
        auto value = run_detail::decode_value(*abi, action, data);
        if (!value) return std::unexpected(ReturnValueError{i, account.to_string() + "::" + action.to_string(), std::move(value.error())});
        run.return_values[i] = std::move(*value);
    }
    return {};
}

}  // namespace tovi
