// The road of a transaction to a node and back: linking it to the node's current
// block, sending it, and reading the node's answer (its trace, or its error).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tovi/api/client.hpp"
#include "tovi/chain/transaction.hpp"

namespace tovi {

// Sets the reference block, chain ID and expiration (head block time + 120 s) from the
// node's chain information, and stores the client. On failure the fields changed so
// far stay changed; expiration and client keep their old values.
Result<void, TransactionError> link(Transaction& tx, std::shared_ptr<const APIClient> client);

// Posts the signed transaction's body to /v1/chain/push_transaction: `send` checks the
// HTTP status, `send_unchecked` returns the node's answer whatever the status.
Result<JsonValue, TransactionError> send(const SignedTransaction& tx);
Result<JsonValue, TransactionError> send_unchecked(const SignedTransaction& tx);

// One action, authorized by actor@active, linked, signed, sent, and its trace read.
Result<void, TransactionError> push_action(std::shared_ptr<const APIClient> client, Name actor,
                                           const PrivateKey& signing_key, Name contract, Name action,
                                           const JsonValue& args);

// The outcome of a node's answer: console outputs on success, error lines on failure.
struct TraceOutcome {
    bool success = false;
    std::vector<std::string> entries;
};

TraceOutcome parse_trace(const JsonValue& answer);

// Logs the console output (or the error lines) and turns a failure into NodeosError.
Result<void, TransactionError> log_tx_trace(const JsonValue& answer);

}  // namespace tovi
